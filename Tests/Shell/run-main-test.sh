#!/usr/bin/env bash
# Tests/Shell/run-main-test.sh ROOT
# The main job as a newcomer meets it: the whole boot of the firmware image
# to the Shell of its firmware volume, piped lines reaching the prompt whole
# (the Shell counts down no seconds), the Shell's options after --,
# standard output holding the console's text and no build or debug lines,
# and a relative --fs the caller's folder.
set -uo pipefail
Root=${1:?usage: run-main-test.sh ROOT}
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
Failed=0
check() {  # check WHAT TEXT FILE: the file must hold the text
  if ! grep -qF -- "$2" "$3"; then
    echo "run-main-test: $1: no '$2' in:" >&2
    cat "$3" >&2
    Failed=1
  fi
}

cd "$Work"
printf 'echo piped whole\nexit\n' | bash "$Root/Tools/run-main.sh" >out 2>err
check "the demo's startup.nsh ran" "Welcome to the Shell" out
check "the first piped line reached the prompt whole" "Shell> echo piped whole" out
if grep -q "Building\|Linking\|ninja\|DXE IPL" out; then
  echo "run-main-test: build or debug lines in the Shell's output" >&2
  Failed=1
fi
check "the boot went through the boot manager" "[Bds]Booting UEFI Shell" "$Root/build/run-main.debug.log"

printf 'echo no start-up script\nexit\n' | bash "$Root/Tools/run-main.sh" -- -nostartup >out1 2>err1
check "the Shell's options reached the Shell" "Shell> echo no start-up script" out1
if grep -qF "Welcome to the Shell" out1; then
  echo "run-main-test: -- -nostartup still ran startup.nsh" >&2
  Failed=1
fi

mkdir mine
echo "in the caller's folder" >mine/note.txt
printf 'type fs0:\\note.txt\nexit\n' | bash "$Root/Tools/run-main.sh" shell --fs mine -- -nostartup >out2 2>err2
check "a relative --fs is the caller's folder" "in the caller's folder" out2
exit $Failed
