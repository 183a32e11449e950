#!/usr/bin/env bash
# Tools/fuzz.sh [SECONDS [NAME-PATTERN]]
# Longer fuzzing: builds the fuzz preset (clang, libFuzzer, sanitizers) and
# runs every registered fuzz target, or those whose name holds NAME-PATTERN,
# for SECONDS each (default 300), several at once. Corpora grow across runs
# in build/fuzz/corpus; faults found are kept in build/fuzz/artifacts.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
cd "$Root"
Seconds=${1:-300}
if ! [[ $Seconds =~ ^[0-9]+$ ]] || [[ $Seconds -eq 0 || $Seconds -gt 86400 ]]; then
  echo "usage: fuzz.sh [SECONDS (1 to 86400)] [NAME-PATTERN]" >&2
  exit 2
fi

Tools/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
exec Tools/run-fuzz-targets.sh "$Seconds" "${2:-}"
