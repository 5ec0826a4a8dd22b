#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and runs each for a share of a fixed time, then
# summarises executions and findings. Settings (environment or make variables):
#   FUZZ_TIME   whole run in seconds, building not counted (default 600)
#   FUZZ_JOBS   targets fuzzed at once (default 4)
#   FUZZ_ONLY   space-separated target names to run instead of all
#   FUZZ_BUILD  build directory (default build-fuzz)
# The working corpus of each target stays in $FUZZ_BUILD/fuzz-corpus/<name> between runs; a
# crash is saved under $FUZZ_BUILD/fuzz-artifacts/<name>/. A crash fixed is kept by copying
# its input to fuzz/corpus/<name>/, which `make test` replays.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/${FUZZ_BUILD:-build-fuzz}"
total=${FUZZ_TIME:-600}
jobs=${FUZZ_JOBS:-4}

cmake -S "$root" -B "$build" -G Ninja -DQUORVANE_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" --target fuzz_all || exit 1

mapfile -t lines < "$build/fuzz/targets.txt"
declare -a names dicts
for line in "${lines[@]}"; do
  [ -n "$line" ] || continue
  name=${line%%$'\t'*}
  if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  names+=("$name")
  dicts+=("${line#*$'\t'}")
done
count=${#names[@]}
if [ "$count" -eq 0 ]; then echo "fuzz: no targets to run"; exit 1; fi
(( jobs > count )) && jobs=$count
# Each target gets an equal share of the time the jobs have together.
seconds=$(( total * jobs / count ))
(( seconds < 5 )) && seconds=5
echo "fuzz: $count targets, ${seconds}s each, $jobs at a time"

fuzz_one() {
  local name=$1 dict=$2
  local corpus="$build/fuzz-corpus/$name" seeds="$build/fuzz-seeds/$name"
  local artifacts="$build/fuzz-artifacts/$name" log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  rm -rf "$seeds"
  "$build/fuzz/fuzz_${name}_replay" --write-seeds "$seeds" 2>/dev/null || { echo "$name: cannot write seeds" > "$log"; return; }
  local inputs=("$corpus" "$seeds")
  [ -d "$root/fuzz/corpus/$name" ] && inputs+=("$root/fuzz/corpus/$name")
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
                 -artifact_prefix="$artifacts/")
  [ -n "$dict" ] && options+=(-dict="$dict")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$name" "${options[@]}" "${inputs[@]}" > "$log" 2>&1
}

running=0
for i in "${!names[@]}"; do
  fuzz_one "${names[$i]}" "${dicts[$i]}" &
  running=$((running + 1))
  if (( running >= jobs )); then wait -n; running=$((running - 1)); fi
done
wait

status=0
summary="$build/fuzz-summary.txt"
{
  printf '%-14s %14s %10s %8s  %s\n' target executions exec/s corpus findings
  for name in "${names[@]}"; do
    log="$build/fuzz-logs/$name.log"
    runs=$(awk '/^stat::number_of_executed_units:/ {n = $2} END {print n}' "$log")
    rate=$(awk '/^stat::average_exec_per_sec:/ {n = $2} END {print n}' "$log")
    units=$(find "$build/fuzz-corpus/$name" -type f | wc -l)
    found=$(find "$build/fuzz-artifacts/$name" -type f | wc -l)
    findings=none
    if (( found > 0 )); then
      findings="$found in $build/fuzz-artifacts/$name (log $log)"
      status=1
    elif ! grep -q 'Done [0-9]* runs' "$log"; then
      findings="did not finish cleanly (log $log)"
      status=1
    fi
    printf '%-14s %14s %10s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$units" "$findings"
  done
} | tee "$summary"
exit $status
