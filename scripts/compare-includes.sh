#!/usr/bin/env bash
# Writes random legal configurations that read documents through includes
# (towns in documents of their own, spectrum documents shared by several towns
# or included by other spectrum documents, curves whose documents include
# further ones), each the minimal run (bench/minimal_run/) with such elements,
# runs two engines on each and compares their tables and pictures byte for byte.
#
#   scripts/compare-includes.sh reference-engine [engine] [count] [seed]
#
# engine defaults to build/default/bin/Pelvor_v6, count to 20, seed to 1.
# Prints one line per configuration and ends with status 1 when any differs.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,11p' "$0"; exit 2; }
reference=$(realpath "$1")
engine=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
root=$(pwd)
engine=${engine:-$root/build/default/bin/Pelvor_v6}
count=${3:-20}
seed=${4:-1}
scratch=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT

# Configuration `$1` into the folder `$2`, drawn from the seed `$1`.
write_case() {
    python3 - "$1" "$2" "$root/bench/minimal_run/Pelvor_v6.cfg" <<'PYTHON'
import os, random, sys

number, folder, minimal = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(number)
os.makedirs(os.path.join(folder, "docs"), exist_ok=True)

def put(name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)

def keypoints(n, low=350.0, high=800.0):
    lines = []
    for _ in range(n):
        key, value = rng.uniform(low, high), rng.uniform(0.05, 1.0)
        if rng.random() < 0.5:
            lines.append("<keypoint> <key> %.3f </key> <value> %.4f </value> </keypoint>" % (key, value))
        else:
            lines.append("<values>%.3f %.4f</values>" % (key, value))
    return "\n".join(lines) + "\n"

# Spectrum documents; some include others (by either separator).
spectra = []
for i in range(rng.randint(1, 4)):
    name = "docs/s%d.xml" % i
    body = "<name> Lamp %d </name>\n# relative units\n" % i + keypoints(rng.randint(3, 40))
    if spectra and rng.random() < 0.5:
        body += "<file>%s</file>\n" % rng.choice(spectra).replace("/", rng.choice("/\\"))
    put(name, body)
    spectra.append(name)

def town(i):
    lat = 48.02 + 0.03 * rng.random()
    lon = 17.02 + 0.03 * rng.random()
    w, h = rng.uniform(0.004, 0.02), rng.uniform(0.003, 0.015)
    if rng.random() < 0.7:
        spectrum = "<file>%s</file>" % rng.choice(spectra)
    else:
        spectrum = keypoints(rng.randint(2, 6))
    return ("<city><name>Town %d</name><population>%d</population><uplight>%.3f</uplight>"
            "<totalFlux>%d</totalFlux><fluxID>1</fluxID><spectrum>%s</spectrum><polygon>"
            "<vertex><latitude>%.4f</latitude><longitude>%.4f</longitude></vertex>"
            "<vertex><latitude>%.4f</latitude><longitude>%.4f</longitude></vertex>"
            "<vertex><latitude>%.4f</latitude><longitude>%.4f</longitude></vertex>"
            "</polygon></city>\n" % (i, rng.randint(500, 50000), rng.uniform(0.01, 0.1),
                                     rng.randint(100000, 5000000), spectrum, lat, lon, lat, lon + w,
                                     lat + h, lon))

extra = []
for i in range(rng.randint(1, 6)):
    if rng.random() < 0.6:
        put("docs/t%d.xml" % i, town(i))
        extra.append("<city><file>docs/t%d.xml</file></city>\n" % i)
    else:
        extra.append(town(i))
for key in ("photopic", "scotopic", "single_scattering_albedo"):
    if rng.random() < 0.5:
        low, high = (380, 780) if key != "single_scattering_albedo" else (350, 800)
        put("docs/%s.xml" % key, keypoints(rng.randint(4, 30), low, high))
        inner = "<file>docs/%s.xml</file>" % key
        if rng.random() < 0.5:
            put("docs/%s-outer.xml" % key, "<file>docs/%s.xml</file>\n" % key)
            inner = "<file>docs/%s-outer.xml</file>" % key
        extra.append("<%s>%s</%s>\n" % (key, inner, key))

with open(minimal) as f:
    base = f.read()
put("Pelvor_v6.cfg", base.replace("</configuration>", "".join(extra) + "</configuration>"))
PYTHON
}

run() {
    (cd "$1" && "$2" > console.txt 2>&1) || true
}

differing=0
for ((i = seed; i < seed + count; ++i)); do
    write_case "$i" "$scratch/$i/old"
    cp -r "$scratch/$i/old" "$scratch/$i/new"
    run "$scratch/$i/old" "$reference"
    run "$scratch/$i/new" "$engine"
    outputs=$(cd "$scratch/$i/old" && ls Pelvor_v6.dat ./*.png 2>/dev/null | sort)
    same=yes
    while IFS= read -r f; do
        cmp -s "$scratch/$i/old/$f" "$scratch/$i/new/$f" || same="no ($f)"
    done <<< "$outputs"
    [ "$(cd "$scratch/$i/new" && ls Pelvor_v6.dat ./*.png 2>/dev/null | sort)" = "$outputs" ] || same="no (files)"
    towns=$(cd "$scratch/$i/old" && find . -maxdepth 1 -name 'city polygon *.png' | wc -l)
    printf 'configuration %2d: %d towns, %d outputs, identical: %s\n' "$i" "$towns" "$(echo "$outputs" | wc -l)" "$same"
    [ "$same" = yes ] || differing=1
done
exit $differing
