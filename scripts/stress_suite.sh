#!/usr/bin/env bash
# Runs a build's whole ctest suite RUNS times in a row (default 20) with every core kept busy by stress-ng at
# the lowest priority, and prints one line a run; the exit status is the number of runs that failed.
#   scripts/stress_suite.sh BUILD_DIR [RUNS]      (stress-ng comes with `scripts/deps.sh test`)
# A test that passes alone and fails here waits on time somewhere: it is a bug to fix, never to rerun.
set -uo pipefail
build=${1:?usage: scripts/stress_suite.sh BUILD_DIR [RUNS]}
runs=${2:-20}
jobs=$(nproc)
log=$(mktemp -d)
nice -n 19 stress-ng --cpu "$jobs" --timeout 6h >/dev/null 2>&1 &
stress=$!
trap 'kill $stress 2>/dev/null' EXIT
failed=0
for i in $(seq 1 "$runs"); do
  (cd "$build" && ctest -j"$jobs" >"$log/run$i.log" 2>&1)
  rc=$?
  echo "run $i: $(grep -E 'tests passed|tests failed out of' "$log/run$i.log")" \
    "$(grep -E '\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)' "$log/run$i.log" | tr -s ' \t' ' ' | tr '\n' ';')"
  [ "$rc" -eq 0 ] || failed=$((failed + 1))
done
echo "runs with a failure: $failed of $runs (logs in $log)"
exit "$failed"
