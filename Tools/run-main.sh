#!/usr/bin/env bash
# Tools/run-main.sh [HOSTVM-ARGUMENTS...]
# The main job: builds the host flavour (installing what the machine lacks)
# and runs hostvm; without arguments it starts the Shell on the demo folder
# Tests/Demo (mapped as FS0:), whose startup.nsh runs after the countdown.
# Input comes from the terminal, or from standard input when it is not one.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
cd "$Root"

Tools/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host

Hostvm=build/host/HostPkg/Runner/hostvm
if [[ $# -eq 0 ]]; then
  set -- shell --fs Tests/Demo
fi
exec "$Hostvm" "$@"
