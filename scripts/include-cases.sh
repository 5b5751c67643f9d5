#!/usr/bin/env bash
# Writes the include cases of docs/measurements.md into working folders, each
# the minimal run (bench/minimal_run/) with further elements, and runs an engine
# on each under /usr/bin/time, printing wall time, CPU time, peak resident
# memory, the towns prepared (their outline pictures) and the engine's ERROR lines.
#
#   scripts/include-cases.sh [engine] [case...]
#
# engine: defaults to build/default/bin/Pelvor_v6. Cases (all by default):
#   minimal      the minimal run itself
#   repeat100    a curve element that includes a deep document 100 times
#   spread20x5   20 curve elements that include it 5 times each
#   chain8       a curve whose 8 different deep documents include each other
#   townchain8   the same as town documents
#   shared100    100 towns (the minimal run's and 99 more) that include one spectrum document of 20,000 keypoints
#   nodes4096    a curve that includes a 58-byte document of 19 unclosed tags
#                (524,287 nodes, 2.6 MB of names and texts) 4,096 times
#   nodechain32  a curve whose 32 different such documents include each other
#   own100       100 towns, each including a spectrum document of 5,000 keypoints
#   inline100    the same 100 towns with their spectra written inline (as lines
#                of a "values" element: as keypoint elements they would pass the
#                node bound of the configuration)
#   towns40      100 towns, each in a document of its own whose spectrum document
#                includes 40 documents of one keypoint (42 files a town)
#   shared60k    100 towns that include one spectrum document of 60,000 keypoints
#   sharedmax    100 towns that include one spectrum document of 199,999 keypoints,
#                as many nodes as one document may yield (1,000,000)
#   sparse32     a curve that includes 32 sparse files of 256 MiB less one byte
# The deep document nests 998 elements around 250,000 characters of text
# (257 KB); every level counts the text again, so it yields about 250 MB.
set -euo pipefail
engine=${1:+$(realpath "$1")}
cd "$(dirname "$0")/.."
root=$(pwd)
engine=${engine:-$root/build/default/bin/Pelvor_v6}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(minimal repeat100 spread20x5 chain8 townchain8 nodes4096 nodechain32 shared100
                                  own100 inline100 towns40 shared60k sharedmax sparse32)
scratch=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT

minimal=$root/bench/minimal_run/Pelvor_v6.cfg
# The minimal run's configuration with `$1` written before its closing tag.
configuration() {
    sed '/<\/configuration>/d' "$minimal"
    cat "$1"
    echo '</configuration>'
}

repeat() { local i; for ((i = 0; i < $2; ++i)); do printf '%s' "$1"; done; }

# `$1` levels of <a> around `$2` characters of text, then `$3`.
deep() {
    repeat '<a>' "$1"
    head -c "$2" /dev/zero | tr '\0' 'x'
    repeat '</a>' "$1"
    printf '%s\n' "${3:-}"
}

# A spectrum document of `$1` keypoints, as the spectrum converter writes them.
spectrum() {
    awk -v n="$1" 'BEGIN {
        printf "<name> Bench </name>\n# relative units\n<interpolation> linear </interpolation>\n";
        for (i = 0; i < n; ++i)
            printf "<keypoint> <key> %.2f </key> <value> %.6f </value> </keypoint>\n",
                   300 + 500 * i / n, 0.5 + 0.4 * ((i * 37) % 101) / 101;
    }'
}

# Town `$1` (0 to 99) around the minimal run's town, with the spectrum `$2`.
town() {
    local lat lon
    lat=$(awk -v i="$1" 'BEGIN { printf "%.3f", 48.05 + 0.02 * int(i / 10) }')
    lon=$(awk -v i="$1" 'BEGIN { printf "%.4f", 17.05 + 0.02 * (i % 10) }')
    cat <<TOWN
<city><name>Town $1</name><population>2000</population><totalFlux>2000000</totalFlux>
<fluxID>1</fluxID><spectrum>$2</spectrum><polygon>
<vertex><latitude>$lat</latitude><longitude>$lon</longitude></vertex>
<vertex><latitude>$lat</latitude><longitude>$(awk -v x="$lon" 'BEGIN { printf "%.4f", x + 0.0135 }')</longitude></vertex>
<vertex><latitude>$(awk -v y="$lat" 'BEGIN { printf "%.3f", y + 0.009 }')</latitude><longitude>$lon</longitude></vertex>
</polygon></city>
TOWN
}

make_case() {
    local dir=$scratch/$1 extra=$scratch/$1.extra i k
    mkdir -p "$dir"
    : > "$extra"
    case $1 in
    minimal) ;;
    repeat100)
        deep 998 250000 > "$dir/deep.xml"
        { echo '<photopic>'; repeat '<file>deep.xml</file>' 100; echo '</photopic>'; } >> "$extra" ;;
    spread20x5)
        deep 998 250000 > "$dir/deep.xml"
        for ((i = 0; i < 20; ++i)); do
            { echo '<photopic>'; repeat '<file>deep.xml</file>' 5; echo '</photopic>'; } >> "$extra"
        done ;;
    chain8)
        for ((i = 1; i <= 8; ++i)); do
            deep 998 250000 "<file>d$((i + 1)).xml</file>" > "$dir/d$i.xml"
        done
        echo '<photopic><file>d1.xml</file></photopic>' >> "$extra" ;;
    townchain8)
        for ((i = 1; i <= 8; ++i)); do
            { echo '<city>'; deep 998 250000 "<file>t$((i + 1)).xml</file>"; echo '</city>'; } > "$dir/t$i.xml"
        done
        echo '<city><file>t1.xml</file></city>' >> "$extra" ;;
    nodes4096)
        { repeat '<b>' 19; echo x; } > "$dir/tags.xml"
        { echo '<photopic>'; repeat '<file>tags.xml</file>' 4096; echo '</photopic>'; } >> "$extra" ;;
    nodechain32)
        for ((i = 1; i <= 32; ++i)); do
            { printf '<file>n%d.xml</file>' $((i + 1)); repeat '<b>' 19; echo x; } > "$dir/n$i.xml"
        done
        echo '<photopic><file>n1.xml</file></photopic>' >> "$extra" ;;
    shared100)
        spectrum 20000 > "$dir/shared.xml"
        for ((i = 0; i < 99; ++i)); do town "$i" '<file>shared.xml</file>'; done >> "$extra" ;;
    own100)
        for ((i = 0; i < 99; ++i)); do
            spectrum 5000 > "$dir/s$i.xml"
            town "$i" "<file>s$i.xml</file>"
        done >> "$extra" ;;
    inline100)
        for ((i = 0; i < 99; ++i)); do
            town "$i" "<values>$(spectrum 5000 | sed -n 's/.*<key> \(.*\) <\/key> <value> \(.*\) <\/value>.*/\1 \2/p')</values>"
        done >> "$extra" ;;
    towns40)
        for ((i = 0; i < 99; ++i)); do
            for ((k = 0; k < 40; ++k)); do
                printf '<keypoint><key>%d</key><value>0.5</value></keypoint>\n' $((400 + k)) > "$dir/k$i-$k.xml"
                printf '<file>k%d-%d.xml</file>\n' "$i" "$k"
            done > "$dir/s$i.xml"
            { town "$i" "<file>s$i.xml</file>"; } > "$dir/t$i.xml"
            echo "<city><file>t$i.xml</file></city>"
        done >> "$extra" ;;
    shared60k | sharedmax)
        if [ "$1" = shared60k ]; then spectrum 60000; else spectrum 199999; fi > "$dir/shared.xml"
        for ((i = 0; i < 99; ++i)); do town "$i" '<file>shared.xml</file>'; done >> "$extra" ;;
    sparse32)
        for ((i = 0; i < 32; ++i)); do
            truncate -s $(((256 << 20) - 1)) "$dir/z$i.xml"
        done
        { echo '<photopic>'; for ((i = 0; i < 32; ++i)); do printf '<file>z%d.xml</file>' "$i"; done
          echo '</photopic>'; } >> "$extra" ;;
    *) echo "unknown case $1" >&2; exit 1 ;;
    esac
    configuration "$extra" > "$dir/Pelvor_v6.cfg"
}

printf '%-12s %8s %8s %9s %5s  %s\n' case wall cpu peak towns errors
for c in "${cases[@]}"; do
    make_case "$c"
    (
        cd "$scratch/$c"
        /usr/bin/time -f '%e %U %S %M' -o time.txt timeout "${TIMEOUT:-600}" "$engine" > console.txt 2>&1 || true
        read -r wall user sys peak < <(tail -n 1 time.txt)
        errors=$(grep -c 'ERROR' console.txt || true)
        first=$(grep -m1 'ERROR' console.txt | cut -c1-150 || true)
        towns=$(find . -maxdepth 1 -name 'city polygon *.png' | wc -l)
        printf '%-12s %7ss %7.2fs %6d MB %5d  %s %s\n' "$c" "$wall" "$(echo "$user + $sys" | bc)" \
            $((peak / 1024)) "$towns" "$errors" "$first"
    )
done
