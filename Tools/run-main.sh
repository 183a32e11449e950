#!/usr/bin/env bash
# Tools/run-main.sh [HOSTVM-ARGUMENTS...]
# The main job: builds the host flavour (installing what the machine lacks)
# and runs hostvm; without arguments it starts the Shell on the demo folder
# Tests/Demo (mapped as FS0:), whose startup.nsh runs after the countdown.
# Input comes from the terminal, or from standard input when it is not one;
# then the countdown waits for no key, so every piped key reaches the prompt.
# The build's own output goes to build/run-main.log; standard output is the
# Shell's alone. Relative paths in the arguments are the caller's.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Log=$Root/build/run-main.log
mkdir -p "$Root/build"

echo "run-main: setting up and building the host flavour (log: $Log)" >&2
if ! (
  cd "$Root"
  Tools/install-deps.sh
  # The build folder configures itself again when a CMakeLists changes.
  if [[ ! -f build/host/build.ninja ]]; then
    cmake --preset host
  fi
  cmake --build --preset host
) >"$Log" 2>&1; then
  tail -n 40 "$Log" >&2
  echo "run-main: the build failed; the whole output is in $Log" >&2
  exit 1
fi

Hostvm=$Root/build/host/HostPkg/Runner/hostvm
if [[ $# -eq 0 ]]; then
  set -- shell --fs "$Root/Tests/Demo"
  if [[ ! -t 0 ]]; then
    set -- "$@" -- -delay 0
  fi
fi
exec "$Hostvm" "$@"
