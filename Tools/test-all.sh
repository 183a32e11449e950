#!/usr/bin/env bash
# Builds both flavours, checks every firmware image and runs every test: the
# host tests under AddressSanitizer and UndefinedBehaviorSanitizer with g++
# and again with clang, then each fuzz target briefly; last the optimised
# build the benchmarks run from, and its tests. Installs what the machine
# lacks first.
# Ends with one summary line; exits 1 on any failure.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
cd "$Root"

FuzzSeconds=${FUZZ_SECONDS:-10}
Jobs=$(nproc)
Started=$SECONDS
Done=()

# Runs one step, timed; a failing step ends the run with its name.
Step() {
  local Name=$1
  shift
  local Begin=$SECONDS
  echo "=== $Name"
  if ! "$@"; then
    echo "test-all: FAILED at '$Name' after $((SECONDS - Started))s (done: ${Done[*]:-nothing})" >&2
    exit 1
  fi
  Done+=("$Name:$((SECONDS - Begin))s")
}

Step "install" Tools/install-deps.sh
Step "firmware build" bash -c 'cmake --preset firmware >/dev/null && cmake --build --preset firmware'
Step "host build" bash -c 'cmake --preset host >/dev/null && cmake --build --preset host'
Step "image check" Tools/check-images.sh build/firmware build/host
Step "host tests" ctest --preset host -j "$Jobs"
Step "host-clang build" bash -c 'cmake --preset host-clang >/dev/null && cmake --build --preset host-clang'
Step "host-clang tests" ctest --preset host-clang -j "$Jobs"
# The fuzz preset's programs only: its tests are the host-clang tests again.
Step "fuzz build" bash -c 'cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target fuzz-targets'
Step "fuzz" Tools/run-fuzz-targets.sh "$FuzzSeconds"
# The optimised build the benchmarks run from (its hostvm and host images
# link differently from the sanitizer builds'), built and tested so that it
# stays sound; Tools/bench.sh runs the benchmarks themselves. Its tests leave
# out the QEMU boots, which boot the same firmware images as the host tests'.
Step "bench build" bash -c 'cmake --preset bench >/dev/null && cmake --build --preset bench'
Step "bench tests" ctest --preset bench -j "$Jobs"

echo "test-all: PASSED in $((SECONDS - Started))s (${Done[*]})"
