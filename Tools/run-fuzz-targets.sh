#!/usr/bin/env bash
# Tools/run-fuzz-targets.sh SECONDS [NAME-PATTERN]
# Runs every fuzz target the fuzz build lists in build/fuzz/fuzz-targets.txt
# for SECONDS each, as many at once as there are processors. Each keeps its
# corpus in build/fuzz/corpus/NAME, starts also from the inputs in
# build/fuzz/seeds/NAME when there are any, and writes what it finds to
# build/fuzz/artifacts/. Exits 1 when any target finds a fault.
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Seconds=${1:?usage: run-fuzz-targets.sh SECONDS [NAME-PATTERN]}
Pattern=${2:-}
Build=$Root/build/fuzz
List=$Build/fuzz-targets.txt

if [[ ! -f $List ]]; then
  echo "fuzz: no $List: no fuzz target is registered yet"
  exit 0
fi
mkdir -p "$Build/artifacts" "$Build/logs"

Targets=()
while read -r Target; do
  [[ -n $Target ]] || continue
  if [[ -n $Pattern && $(basename "$Target") != *$Pattern* ]]; then
    continue
  fi
  Targets+=("$Target")
done <"$List"
if [[ ${#Targets[@]} -eq 0 ]]; then
  echo "fuzz: no fuzz target to run"
  exit 0
fi

# A figure of a run's final statistics, or '?'.
Stat() {
  grep -m1 -o "stat::$1: *[0-9]*" "$2" | grep -o '[0-9]*$' || echo '?'
}
export -f Stat

# One target: its own corpus folder, a log, and a bounded run.
RunOne() {
  local Target=$1 Seconds=$2 Build=$3
  local Name
  Name=$(basename "$Target")
  mkdir -p "$Build/corpus/$Name"
  local Seeds=()
  if [[ -d $Build/seeds/$Name ]]; then
    Seeds=("$Build/seeds/$Name")
  fi
  if "$Target" -max_total_time="$Seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$Build/artifacts/$Name-" "$Build/corpus/$Name" "${Seeds[@]}" >"$Build/logs/$Name.log" 2>&1; then
    local Log=$Build/logs/$Name.log
    local Rate
    Rate=$(Stat average_exec_per_sec "$Log")
    echo "fuzz: $Name: ok ($(Stat number_of_executed_units "$Log") runs, $Rate a second)"
    echo "$Rate $Name" >>"$Build/logs/rates.txt"
  else
    echo "fuzz: $Name: FAILED (log: $Build/logs/$Name.log)"
    tail -n 40 "$Build/logs/$Name.log"
    return 1
  fi
}
export -f RunOne

Jobs=$(nproc)
rm -f "$Build/logs/rates.txt"
if printf '%s\n' "${Targets[@]}" | xargs -P "$Jobs" -I{} bash -c 'RunOne "$@"' _ {} "$Seconds" "$Build"; then
  echo "fuzz: ${#Targets[@]} targets ran ${Seconds}s each without a fault"
  # The targets' rates, slowest first; those under the 1,000 inputs a
  # second each should reach are named (a figure, not a failure: the rates
  # fall with the machine's load).
  Slow=$(sort -n "$Build/logs/rates.txt" | awk '$1 !~ /^[0-9]+$/ || $1 < 1000 { printf " %s (%s)", $2, $1 }')
  echo "fuzz: inputs a second, slowest first: $(sort -n "$Build/logs/rates.txt" | awk '{ printf "%s %s; ", $2, $1 }')"
  echo "fuzz: under 1,000 a second:${Slow:- none} (load $(cut -d' ' -f1-3 /proc/loadavg))"
else
  echo "fuzz: a target found a fault" >&2
  exit 1
fi
