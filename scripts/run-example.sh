#!/usr/bin/env bash
# Builds the engine and runs it on the bundled example scenario in a scratch
# folder (run/example/), then says where its outputs are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target Pelvor_v6

scratch="$root/run/example"
rm -rf "$scratch"
mkdir -p "$scratch"
cp -R examples/. "$scratch/"
cd "$scratch/run"
"$root/build/default/bin/Pelvor_v6" -source_type polygon

echo
echo "Outputs of the example run are in $scratch/run:"
ls -1 "$scratch/run"
