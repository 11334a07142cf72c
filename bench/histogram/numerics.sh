#!/usr/bin/env bash
# The numerics' share of two runs, side by side in one run on one machine:
# rerow with 100 groups of 3 against rerow N = 0 (8 and 16 bits), and the
# 16-bit histogram with 4096 chart lines against 256 (class frequency 16).
# Prints hyperfine's medians and, where valgrind is present, the instruction
# counts (cachegrind), which do not depend on the machine's load.
#
#   bench/histogram/numerics.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR: a Release build with bin/{histogram,rerow} and tests/mkimage.
# WORK_DIR (default: a folder under /tmp) keeps the 128 MiB images.
set -euo pipefail

build=$(cd "${1:?usage: numerics.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/telmir-numerics-bench}
runs=${RUNS:-15}
bin=$build/bin
mkdir -p "$work"
cd "$work"

[[ -f E8.IMG ]] || "$build/tests/mkimage" E8.IMG --bits 8 --pixels 8192 --lines 16384 \
  --pattern "list:$(seq -s, 0 3 255),$(seq -s, 1 3 255),$(seq -s, 2 3 255)"
[[ -f S16.IMG ]] || "$build/tests/mkimage" S16.IMG --bits 16 --pixels 8192 --lines 8192 \
  --pattern "list:$(seq -s, 0 4095)"
cat E8.IMG S16.IMG > /dev/null  # into the page cache

# rerow_answers IN OUT LINES GROUPS: G = 3, GROUPS groups spread evenly.
rerow_answers() {
  printf '%s\n0,0,0\n0,0,0\n%s\n' "$1" "$2"
  if (($4 == 0)); then printf '0\n0\n'; return; fi
  printf '3\n%d\n' "$4"
  local step=$(($3 / ($4 + 2))) k
  for ((k = 1; k <= $4; ++k)); do printf '%d\n' $((k * step)); done
}
rerow_answers E8.IMG R0.IMG 16384 0 > r0.ans
rerow_answers E8.IMG RG.IMG 16384 100 > rg.ans
rerow_answers S16.IMG R016.IMG 8192 0 > r016.ans
rerow_answers S16.IMG RG16.IMG 8192 100 > rg16.ans
printf 'S16.IMG\n0,0,0\n0,0,0\nB16\n0 4095\n1\nN\n' > h4096.ans
printf 'S16.IMG\n0,0,0\n0,0,0\nB16\n0 4095\n16\nN\n' > h256.ans

clean='rm -f R0.IMG RG.IMG R016.IMG RG16.IMG GRAYTABL.OUT TELMIR.LOG'
hyperfine --style none -N --warmup 2 --runs "$runs" --prepare "$clean" --export-csv times.csv \
  -n 'rerow N = 0 8-bit' "bash -c '$bin/rerow < r0.ans > /dev/null'" \
  -n 'rerow 100 x 3 8-bit' "bash -c '$bin/rerow < rg.ans > /dev/null'" \
  -n 'rerow N = 0 16-bit' "bash -c '$bin/rerow < r016.ans > /dev/null'" \
  -n 'rerow 100 x 3 16-bit' "bash -c '$bin/rerow < rg16.ans > /dev/null'" \
  -n 'histogram 16-bit 256 lines' "bash -c '$bin/histogram < h256.ans > /dev/null'" \
  -n 'histogram 16-bit 4096 lines' "bash -c '$bin/histogram < h4096.ans > /dev/null'" > /dev/null
echo "median ms:"
awk -F, 'NR > 1 { printf "  %-30s %8.1f\n", $1, $4 * 1000 }' times.csv

command -v valgrind > /dev/null || exit 0
echo "instructions (cachegrind):"
for case in r0 rg r016 rg16 h256 h4096; do
  prog=rerow
  [[ $case == h* ]] && prog=histogram
  eval "$clean"
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="cg.$case" "$bin/$prog" < "$case.ans" \
    > /dev/null 2> /dev/null
  printf '  %-8s %s\n' "$case" "$(awk '/^summary:/ { print $2 }' "cg.$case")"
done
