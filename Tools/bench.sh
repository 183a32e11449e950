#!/usr/bin/env bash
# Tools/bench.sh [BENCHMARK-FILTER]
# Builds the optimised host flavour without sanitizers (preset bench) and runs
# every benchmark it lists in build/bench/bench-targets.txt; results also go
# to build/bench/results/NAME.json. Then the firmware flavour's BaseBench
# image under hostvm run: its block operations and formatter, timed inside
# the image (build/bench/results/BaseBench.txt).
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
cd "$Root"
Filter=${1:-.}

Tools/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench

List=build/bench/bench-targets.txt
if [[ ! -f $List ]]; then
  echo "bench: no $List: no benchmark is registered yet"
  exit 0
fi
mkdir -p build/bench/results
Ran=0
while read -r Target; do
  [[ -n $Target ]] || continue
  Name=$(basename "$Target")
  echo "=== $Name"
  "$Target" --benchmark_filter="$Filter" --benchmark_out="build/bench/results/$Name.json" --benchmark_out_format=json
  Ran=$((Ran + 1))
done <"$List"

if [[ $Filter == . || BaseBench =~ $Filter ]]; then
  cmake --preset firmware >/dev/null
  cmake --build --preset firmware --target BaseBench
  echo "=== BaseBench (firmware flavour, under hostvm run)"
  build/bench/HostPkg/Runner/hostvm run build/firmware/Tests/Images/BaseBench/BaseBench.efi |
    tee build/bench/results/BaseBench.txt
  Ran=$((Ran + 1))
fi
echo "bench: $Ran benchmark programs ran; results in build/bench/results"
