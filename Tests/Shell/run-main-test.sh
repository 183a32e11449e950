#!/usr/bin/env bash
# Tests/Shell/run-main-test.sh ROOT
# The main job as a newcomer meets it: piped lines reach the prompt whole
# (the countdown waits for no key), standard output holds the Shell's text
# and no build lines, and a relative --fs is the caller's folder.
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
if grep -q "Building\|Linking\|ninja" out; then
  echo "run-main-test: build lines in the Shell's output" >&2
  Failed=1
fi

mkdir mine
echo "in the caller's folder" >mine/note.txt
printf 'type fs0:\\note.txt\nexit\n' | bash "$Root/Tools/run-main.sh" shell --fs mine -- -nostartup >out2 2>err2
check "a relative --fs is the caller's folder" "in the caller's folder" out2
exit $Failed
