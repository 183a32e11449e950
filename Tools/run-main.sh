#!/usr/bin/env bash
# Tools/run-main.sh [HOSTVM-ARGUMENTS... | -- SHELL-OPTIONS...]
# The main job: builds the host flavour (installing what the machine lacks)
# and boots the firmware image it assembles under hostvm: the PEI phase, the
# DXE drivers and the boot manager, which boots the Shell of the firmware
# volume with the demo folder Tests/Demo as FS0: (its startup.nsh runs after
# the countdown) and the variable store build/run-main.vars.
# Input comes from the terminal, or from standard input when it is not one;
# then the Shell is told to count down no seconds, so that every piped key
# reaches the prompt. Arguments that begin with -- are the Shell's options
# (the boot hands them to it); other arguments replace the whole command.
# The build's own output goes to build/run-main.log and the firmware's debug
# text to build/run-main.debug.log; standard output is the console's alone.
# Relative paths in the arguments are the caller's.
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
if [[ $# -eq 0 || $1 == -- ]]; then
  if [[ $# -gt 0 ]]; then shift; fi
  ShellOptions=("$@")
  if [[ ! -t 0 ]]; then
    ShellOptions=(-delay 0 "${ShellOptions[@]}")
  fi
  set -- boot "$Root/build/host/Volumes/FIRMWARE.fd" --fs "$Root/Tests/Demo" \
    --vars "$Root/build/run-main.vars" --debug-log "$Root/build/run-main.debug.log"
  if [[ ${#ShellOptions[@]} -gt 0 ]]; then
    set -- "$@" -- "${ShellOptions[@]}"
  fi
fi
exec "$Hostvm" "$@"
