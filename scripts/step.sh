#!/usr/bin/env bash
# One step of a make target, quiet: the command's whole output (standard output and error) is appended to LOG,
# and the terminal gets one line saying what runs and where its output goes. After a success: the lines of the
# output matching SHOW (an extended regular expression; none when empty). After a failure: the last 40 lines of
# the output and the log's name, and the command's exit status. V=1 in the environment shows the whole output
# as well.
# Usage: scripts/step.sh LOG TITLE SHOW COMMAND...
set -uo pipefail
log=$1 title=$2 show=$3
shift 3
mkdir -p "$(dirname "$log")"
start=0
[ ! -f "$log" ] || start=$(wc -l <"$log")
printf '%s (output in %s)\n' "$title" "$log"
printf '==== %s: %s\n' "$(date '+%F %T')" "$*" >>"$log"
if [ "${V:-0}" = 1 ]; then
  "$@" 2>&1 | tee -a "$log"
  status=${PIPESTATUS[0]}
else
  "$@" >>"$log" 2>&1
  status=$?
fi
output() { tail -n +"$((start + 2))" "$log"; }
# Lines that say nothing about a failure: clang-tidy's counts of the warnings it did not show, make's folders.
noise='^[0-9]+ warnings? generated\.$|^g?make\[[0-9]+\]: (Entering|Leaving) directory'
if [ "$status" -ne 0 ]; then
  [ "${V:-0}" = 1 ] || output | grep -Ev -- "$noise" | tail -n 40
  printf '%s failed (exit status %d); the whole output is in %s\n' "$title" "$status" "$log" >&2
  exit "$status"
fi
if [ -n "$show" ] && [ "${V:-0}" != 1 ]; then output | grep -E -- "$show" || true; fi
