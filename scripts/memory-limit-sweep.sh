#!/usr/bin/env bash
# Runs the engine under a sweep of address-space limits (prlimit --as, as
# `ulimit -v` sets them) on the example and on the minimal run, at 1, 3 and 8
# threads and under each of a few OpenMP settings, each run in a scratch
# folder of its own, and prints how each ended:
#   normal       status 0, no ERROR line, log closed by its last line
#   ERROR(-3)    status 0, "Not enough memory for <step>" (or another ERROR(-3)
#                line of starting the worker threads) on the console and in the
#                log, log closed by its last line
#   no start     status 127: the shared libraries could not be loaded
#   init abort   status 134 with no log and nothing on the console: a shared
#                library's static initialiser threw before the program's own
#                code ran (seen between about 188 and 190 MiB), out of the
#                program's hands
# and anything else (a signal, another status, another ERROR line, a log that
# stops mid-run) as it is. Usage:
#   scripts/memory-limit-sweep.sh [minimal|example|both] [threads...]
# Settings through the environment: ENGINE (the engine, default the default
# build's), MINIMAL_MB="first step last" (default "175 25 1050"), EXAMPLE_MB
# (default "200 50 1500"), SETTINGS (the OpenMP settings swept, each one
# VAR=VALUE or - for none, default "- OMP_STACKSIZE=256M OMP_DYNAMIC=true"),
# REPEATS (runs per limit, default 1), JOBS (runs at once, default 2), SCRATCH
# (default a new folder under /tmp, removed at the end).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

engine=${ENGINE:-$root/build/default/bin/Pelvor_v6}
which=${1:-both}
shift || true
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 3 8)
read -r -a minimalRange <<<"${MINIMAL_MB:-175 25 1050}"
read -r -a exampleRange <<<"${EXAMPLE_MB:-200 50 1500}"
read -r -a settings <<<"${SETTINGS:-- OMP_STACKSIZE=256M OMP_DYNAMIC=true}"
repeats=${REPEATS:-1}
jobs=${JOBS:-2}
scratch=${SCRATCH:-$(mktemp -d)}
keepScratch=${SCRATCH:+yes}
cpus=$(nproc --all)
closingLine="Allocated arrays released and program terminated normally."

[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }

# The CPUs of a run on n threads: the last n of the machine.
cpuList() {
    local n=$1
    [ "$n" -gt "$cpus" ] && n=$cpus
    echo "$((cpus - n))-$((cpus - 1))"
}

# Runs one case and prints its line: run, threads, limit in MB, repeat,
# setting, outcome.
runOne() {
    local run=$1 n=$2 mb=$3 repeat=$4 setting=$5
    local name="$run-$n-$mb-$repeat-${setting//[^A-Za-z0-9]/_}"
    local folder="$scratch/$name"
    rm -rf "$folder"
    mkdir -p "$folder"
    local args=()
    if [ "$run" = example ]; then
        cp -R examples/. "$folder/"
        folder="$folder/run"
        args=(-source_type polygon)
    else
        cp bench/minimal_run/Pelvor_v6.cfg "$folder/"
    fi
    local environment=()
    [ "$setting" = - ] || environment+=("$setting")
    (cd "$folder" && env "${environment[@]}" taskset -c "$(cpuList "$n")" \
        prlimit --as=$((mb * 1024 * 1024)) -- "$engine" "${args[@]}" >console.txt 2>stderr.txt)
    local status=$?
    local outcome
    local log="$folder/Pelvor_v6.log"
    local closed=no
    [ -f "$log" ] && [ "$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | sed 's/[[:space:]]*$//')" = "$closingLine" ] && closed=yes
    if [ $status -eq 127 ]; then
        outcome="no start (status 127)"
    elif [ $status -eq 134 ] && [ ! -e "$log" ] && [ ! -s "$folder/console.txt" ]; then
        outcome="init abort (status 134)"
    elif [ $status -gt 128 ]; then
        outcome="signal $((status - 128))"
    elif [ $status -ne 0 ]; then
        outcome="status $status"
    elif [ $closed != yes ]; then
        outcome="cut log"
    elif grep -q "ERROR(-3): Not enough memory for" "$folder/console.txt" \
         && grep -q "ERROR(-3): Not enough memory for" "$log"; then
        outcome="ERROR(-3) $(grep -o 'Not enough memory for.*' "$log" | head -n 1 | sed 's/[[:space:]]*$//')"
    elif grep -q "ERROR(-3): Cannot start the worker threads" "$folder/console.txt" \
         && grep -q "ERROR(-3): Cannot start the worker threads" "$log"; then
        outcome="ERROR(-3) $(grep -o 'Cannot start the worker threads[^;]*' "$log" | head -n 1)"
    elif grep -q "ERROR" "$folder/console.txt" "$log"; then
        outcome="other ERROR: $(grep -h -m 1 ERROR "$folder/console.txt")"
    else
        outcome="normal"
    fi
    local note
    note=$(grep -v '^[[:space:]]*$' "$folder/stderr.txt" 2>/dev/null | head -n 1)
    printf '%-8s %2s threads %5s MB  #%s  %-20s %s%s\n' "$run" "$n" "$mb" "$repeat" "$setting" \
        "$outcome" "${note:+  [stderr: $note]}"
    # Only the failures keep their folder, for a look at the log.
    case $outcome in
        normal | ERROR* | "no start"* | "init abort"*) rm -rf "$scratch/$name" ;;
    esac
}

cases() {
    local run=$1 first=$2 step=$3 last=$4
    for setting in "${settings[@]}"; do
        for n in "${threads[@]}"; do
            for ((mb = first; mb <= last; mb += step)); do
                for ((r = 1; r <= repeats; ++r)); do
                    echo "$run $n $mb $r $setting"
                done
            done
        done
    done
}

{
    [ "$which" = example ] || cases minimal "${minimalRange[@]}"
    [ "$which" = minimal ] || cases example "${exampleRange[@]}"
} | {
    export -f runOne cpuList
    export scratch engine cpus closingLine
    xargs -P "$jobs" -L 1 bash -c 'runOne "$@"' _
} | sort -k7,7 -k1,1 -k2,2n -k4,4n -k6,6

[ -n "$keepScratch" ] || rm -rf "$scratch"
