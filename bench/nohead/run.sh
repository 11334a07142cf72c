#!/usr/bin/env bash
# nohead against dd bs=1M and tail -c on one 128 MiB image (8192 x 16384,
# 8-bit, records of 8192 bytes), page cache warm. Not a test: it prints the
# times and the ratios.
#
#   bench/nohead/run.sh BUILD_DIR [WORK_DIR] [RUNS]
#
# BUILD_DIR: a build (Release) with bin/nohead and tests/mkimage.
# WORK_DIR: where the image and the copies go (default: a new folder under
# ${TMPDIR:-/tmp}, removed at the end); needs about 400 MiB.
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR] [RUNS]}" && pwd)
runs=${3:-7}
nohead=$build/bin/nohead
mkimage=$build/tests/mkimage
[[ -x $nohead && -x $mkimage ]] || { echo "no $nohead or $mkimage" >&2; exit 2; }

if [[ -n ${2:-} ]]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/nohead-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

pixels=8192 lines=16384 reclen=8192
rm -f IN.IMG OUT.RAW DD.RAW TAIL.RAW TELMIR.LOG
"$mkimage" IN.IMG --bits 8 --pixels $pixels --lines $lines --pattern grid
cat IN.IMG > /dev/null  # warm the page cache

now() { date +%s%N; }

# Times one command (a shell function), after removing its output file;
# prints milliseconds.
time_one() {
  local out=$1
  shift
  rm -f "$out" TELMIR.LOG
  sync -f . 2>/dev/null || true
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo $(((t1 - t0) / 1000000))
}

run_nohead() { printf 'IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n' | "$nohead" > /dev/null; }
run_dd() { dd if=IN.IMG of=DD.RAW bs=1M iflag=skip_bytes skip=$reclen status=none; }
run_tail() { tail -c +$((reclen + 1)) IN.IMG > TAIL.RAW; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A times
for tool in nohead dd tail; do times[$tool]=""; done
for ((r = 1; r <= runs; ++r)); do
  times[nohead]+="$(time_one OUT.RAW run_nohead) "
  times[dd]+="$(time_one DD.RAW run_dd) "
  times[tail]+="$(time_one TAIL.RAW run_tail) "
done

# The three copies must be the same bytes.
test "$(stat -c %s OUT.RAW)" -eq $((lines * reclen))
cmp OUT.RAW DD.RAW
cmp OUT.RAW TAIL.RAW

printf '%-8s %8s %8s   (ms over %d runs; %d MiB copied)\n' tool median min "$runs" $((lines * reclen >> 20))
declare -A med
for tool in nohead dd tail; do
  m=$(tr ' ' '\n' <<< "${times[$tool]}" | grep . | median)
  mn=$(tr ' ' '\n' <<< "${times[$tool]}" | grep . | sort -n | head -1)
  med[$tool]=$m
  printf '%-8s %8s %8s\n' "$tool" "$m" "$mn"
done
awk -v n="${med[nohead]}" -v d="${med[dd]}" -v t="${med[tail]}" \
  'BEGIN { printf "nohead / dd bs=1M = %.2f   nohead / tail -c = %.2f   (medians)\n", n / d, n / t }'
