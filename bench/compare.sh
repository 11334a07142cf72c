#!/usr/bin/env bash
# The programs against their peers on 128 MiB images, in one run on one
# machine, with the page cache warm; prints one table of medians and ratios.
# Not a test: every goal is a ratio, and the script fails only when a
# program's result differs from its peer's (or a tool is missing).
#
#   bench/compare.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR: a Release build with bin/{histogram,rerow,nohead,mkvrt},
# tests/mkimage and bench/{readsum,rerowcheck}. WORK_DIR (default: bench-out/ in the source
# tree) receives the images (300 MiB, kept for the next run) and the copies
# (about 1 GiB more while the script runs).
# Environment: RUNS (timed runs per command, default 15), WARMUP (default 2).
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: compare.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$src/bench-out}
runs=${RUNS:-15}
warmup=${WARMUP:-2}

bin=$build/bin
mkimage=$build/tests/mkimage
readsum=$build/bench/readsum
rerowcheck=$build/bench/rerowcheck
readtally=$build/bench/readtally
readwindow=$build/bench/readwindow
for tool in "$bin/histogram" "$bin/rerow" "$bin/nohead" "$bin/mkvrt" "$mkimage" "$readsum" "$rerowcheck" "$readtally" "$readwindow"; do
  [[ -x $tool ]] || { echo "compare.sh: no $tool (build with -DTELMIR_BENCH=ON -DTELMIR_TESTS=ON)" >&2; exit 2; }
done
for tool in hyperfine gdalinfo dd cp cmp tail awk python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "compare.sh: $tool not found (scripts/deps.sh)" >&2; exit 2; }
done

mkdir -p "$work"
cd "$work"
results=$work/results.csv
: > "$results"

fail() {
  echo "compare.sh: MISMATCH: $*" >&2
  exit 1
}

# ---- The images.
#
# Pixel values come from a list of 701 entries (a prime, so consecutive
# scanlines start at different places in it): every one of 256 values two or
# three times, in a scrambled order, so that the histogram is neither flat nor
# symmetric. 8-bit: the values 0 to 255. 16-bit: -1000, -960, ..., 9200, the
# centres of the 256 buckets that gdalinfo spreads over their range.
index_list() {
  awk -v scale="$1" -v offset="$2" 'BEGIN {
    for (k = 0; k < 701; ++k) {
      if (k < 256) j = k; else if (k < 512) j = (k * 37) % 256; else j = (k * 101 + 13) % 256
      printf "%s%d", (k ? "," : ""), offset + scale * j
    }
  }'
}
list8=$(index_list 1 0)
list16=$(index_list 40 -1000)

# make_image NAME BITS LINES LIST: the image (8192 pixels a scanline), made
# again only when its recipe changed.
make_image() {
  local name=$1 bits=$2 lines=$3 list=$4
  local recipe="$bits $lines $(cksum <<< "$list")"
  if [[ -f $name && -f $name.recipe && $(cat "$name.recipe") == "$recipe" ]]; then
    return
  fi
  rm -f "$name" "$name.recipe"
  "$mkimage" "$name" --bits "$bits" --pixels 8192 --lines "$lines" --pattern "list:$list"
  echo "$recipe" > "$name.recipe"
}
echo "compare.sh: images in $work"
make_image E8.IMG 8 16384 "$list8"      # 128 MiB of scanlines, records of 8192 bytes
make_image S16.IMG 16 8192 "$list16"    # 128 MiB, records of 16384 bytes
make_image E8S.IMG 8 2048 "$list8"      # 16 MiB
make_image S16S.IMG 16 1024 "$list16"   # 16 MiB
# Small records: 100 pixels x 1,000,000 scanlines of 8 bits (95 MiB), where
# the cost of each DISKIO call shows.
recipe_small="8 100 1000000 $(cksum <<< "$list8")"
if [[ ! -f T100.IMG || ! -f T100.IMG.recipe || $(cat T100.IMG.recipe) != "$recipe_small" ]]; then
  rm -f T100.IMG T100.IMG.recipe
  "$mkimage" T100.IMG --bits 8 --pixels 100 --lines 1000000 --pattern "list:$list8"
  echo "$recipe_small" > T100.IMG.recipe
fi
cat E8.IMG S16.IMG E8S.IMG S16S.IMG T100.IMG > /dev/null  # into the page cache

# The VRTs gdalinfo reads; GDAL stores its histogram in them, so every run
# starts from the saved copy.
for img in E8 S16; do
  rm -f "$img.vrt" "$img.vrt.orig" "$img.vrt.aux.xml"
  "$bin/mkvrt" "$img.IMG" -o "$img.vrt.orig" > /dev/null
  cp "$img.vrt.orig" "$img.vrt"
done

# ---- The scripted answers.
printf 'E8.IMG\n0,0,0\n0,0,0\nBENCHMARK 8-BIT\n0 255\n1\nN\n' > hist8.ans
printf 'S16.IMG\n0,0,0\n0,0,0\nBENCHMARK 16-BIT\n0 9200\n1\nN\n' > hist16.ans
# rerow_answers IN OUT LINES GROUPS: G = 3 and GROUPS groups spread evenly
# over the window (GROUPS = 0: N = 0, the window copied). The tops are the
# answers from line 7 on.
rerow_answers() {
  local in=$1 out=$2 lines=$3 groups=$4
  printf '%s\n0,0,0\n0,0,0\n%s\n' "$in" "$out"
  if ((groups == 0)); then
    printf '0\n0\n'
  else
    printf '3\n%d\n' "$groups"
    local step=$((lines / (groups + 2))) k
    for ((k = 1; k <= groups; ++k)); do printf '%d\n' $((k * step)); done
  fi
}
rerow_answers E8.IMG R0.IMG 16384 0 > rerow0.ans
rerow_answers E8.IMG RG.IMG 16384 100 > rerowg.ans
rerow_answers S16.IMG RG16.IMG 8192 100 > rerowg16.ans
# The reduced window: every 4th scanline, pixels 3001 to 4000 every 2nd.
printf 'E8.IMG\n1,0,3\n3001,1000,1\nREDUCED 8-BIT\n0 255\n1\nN\n' > histr8.ans
printf 'S16.IMG\n1,0,3\n3001,1000,1\nREDUCED 16-BIT\n0 9200\n1\nN\n' > histr16.ans
# evict FILE: out of the page cache (written back first), for the cold rows.
cat > evict.py << 'EOF_EVICT'
import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
EOF_EVICT
printf 'T100.IMG\n0,0,0\n0,0,0\nNHT.RAW\n' > nohead100.ans
printf 'T100.IMG\n0,0,0\n0,0,0\nRT.IMG\n0\n0\n' > rerow100.ans
printf 'T100.IMG\n0,0,0\n0,0,0\nSMALL RECORDS\n0 255\n1\nN\n' > hist100.ans
printf 'E8.IMG\n0,0,0\n0,0,0\nNH.RAW\n' > nohead8.ans
printf 'S16.IMG\n0,0,0\n0,0,0\nNH16.RAW\n' > nohead16.ans

# ---- The timings.
#
# bench NAME PREPARE COMMAND: hyperfine's median (ms) of COMMAND, PREPARE
# before every run, appended to the results as NAME,MEDIAN.
bench() {
  local name=$1 prepare=$2 cmd=$3
  hyperfine --style none --warmup "$warmup" --runs "$runs" --prepare "$prepare" \
    --export-csv "$work/one.csv" "$cmd" > /dev/null 2>> "$work/hyperfine.log"
  # command,mean,stddev,median,user,system,min,max (seconds)
  local median
  median=$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$work/one.csv")
  echo "$name,$median" >> "$results"
  printf '  %-34s %9s ms\n' "$name" "$median"
}

echo "compare.sh: timing ($runs runs each, $warmup warm-up; hyperfine's warnings in hyperfine.log)"
: > "$work/hyperfine.log"
bench "histogram 8-bit" "rm -f GRAYTABL.OUT TELMIR.LOG" "'$bin/histogram' < hist8.ans"
bench "histogram 16-bit" "rm -f GRAYTABL.OUT TELMIR.LOG" "'$bin/histogram' < hist16.ans"
bench "gdalinfo -hist 8-bit" "cp E8.vrt.orig E8.vrt && rm -f E8.vrt.aux.xml" "gdalinfo -hist E8.vrt"
bench "gdalinfo -hist 16-bit" "cp S16.vrt.orig S16.vrt && rm -f S16.vrt.aux.xml" "gdalinfo -hist S16.vrt"
bench "read-and-sum 8-bit" "true" "'$readsum' E8.IMG 8 8192"
bench "read-and-sum 16-bit" "true" "'$readsum' S16.IMG 16 16384"
bench "nohead 8-bit" "rm -f NH.RAW TELMIR.LOG" "'$bin/nohead' < nohead8.ans"
bench "nohead 16-bit" "rm -f NH16.RAW TELMIR.LOG" "'$bin/nohead' < nohead16.ans"
bench "rerow N = 0 8-bit" "rm -f R0.IMG TELMIR.LOG" "'$bin/rerow' < rerow0.ans"
bench "rerow groups 8-bit" "rm -f RG.IMG TELMIR.LOG" "'$bin/rerow' < rerowg.ans"
bench "rerow groups 16-bit" "rm -f RG16.IMG TELMIR.LOG" "'$bin/rerow' < rerowg16.ans"
bench "dd bs=1M 8-bit" "rm -f DDM.RAW" "dd if=E8.IMG of=DDM.RAW bs=1M iflag=skip_bytes skip=8192 status=none"
bench "dd bs=1M 16-bit" "rm -f DDM16.RAW" "dd if=S16.IMG of=DDM16.RAW bs=1M iflag=skip_bytes skip=16384 status=none"
bench "dd bs=L skip=1" "rm -f DDL.RAW" "dd if=E8.IMG of=DDL.RAW bs=8192 skip=1 status=none"
bench "cp" "rm -f CP.IMG" "cp E8.IMG CP.IMG"
bench "tail -c +(L+1)" "rm -f TAIL.RAW" "tail -c +8193 E8.IMG > TAIL.RAW"
cat E8.IMG S16.IMG > /dev/null
bench "histogram reduced 8-bit" "rm -f GRAYTABL.OUT TELMIR.LOG" "'$bin/histogram' < histr8.ans"
bench "histogram reduced 16-bit" "rm -f GRAYTABL.OUT TELMIR.LOG" "'$bin/histogram' < histr16.ans"
bench "window bytes 8-bit" "true" "'$readwindow' E8.IMG 8 8192 16384 3 3001 1000 1"
bench "window bytes 16-bit" "true" "'$readwindow' S16.IMG 16 16384 8192 3 3001 1000 1"
bench "histogram reduced 8-bit cold" "rm -f GRAYTABL.OUT TELMIR.LOG; python3 evict.py E8.IMG" "'$bin/histogram' < histr8.ans"
bench "histogram reduced 16-bit cold" "rm -f GRAYTABL.OUT TELMIR.LOG; python3 evict.py S16.IMG" "'$bin/histogram' < histr16.ans"
bench "cat 8-bit cold" "python3 evict.py E8.IMG" "cat E8.IMG > /dev/null"
bench "cat 16-bit cold" "python3 evict.py S16.IMG" "cat S16.IMG > /dev/null"
cat E8.IMG S16.IMG T100.IMG > /dev/null
bench "nohead 100 x 1e6" "rm -f NHT.RAW TELMIR.LOG" "'$bin/nohead' < nohead100.ans"
bench "rerow N = 0 100 x 1e6" "rm -f RT.IMG TELMIR.LOG" "'$bin/rerow' < rerow100.ans"
bench "histogram 100 x 1e6" "rm -f GRAYTABL.OUT TELMIR.LOG" "'$bin/histogram' < hist100.ans"
bench "dd bs=1M 100 x 1e6" "rm -f DDT.RAW" "dd if=T100.IMG of=DDT.RAW bs=1M iflag=skip_bytes skip=100 status=none"
bench "read-and-tally 100 x 1e6" "true" "'$readtally' T100.IMG 100"

# ---- The results must agree with the peers'. The files of the last timed
# runs are checked; histogram and gdalinfo run once more for their reports.
echo "compare.sh: checking the results against the peers"

# gdal_buckets VRT: the 256 bucket counts of gdalinfo -hist, one a line.
gdal_buckets() {
  cp "$1.orig" "$1"
  rm -f "$1.aux.xml"
  gdalinfo -hist "$1" | awk '/buckets from/ { getline; for (i = 1; i <= NF; ++i) print $i; exit }'
}
# hist_report ANSWERS: GRAYTABL.OUT of one run.
hist_report() {
  rm -f GRAYTABL.OUT TELMIR.LOG
  "$bin/histogram" < "$1" > /dev/null
  tr -d '\r' < GRAYTABL.OUT
}

# check_hist REPORT BUCKETS FIRST STEP LOWER IMAGE BITS SKIP: bucket b holds
# the value FIRST + STEP x b. Every chart line's count must be its value's
# bucket (0 between the values), LOW PIXELS the buckets below LOWER, the
# pixels used the others, and the sum of the values the read-and-sum loop's.
check_hist() {
  local report=$1 buckets=$2 first=$3 step=$4 lower=$5 image=$6 bits=$7 skip=$8
  local sum
  sum=$("$readsum" "$image" "$bits" "$skip" | awk '{ print $1 }')
  awk -v first="$first" -v step="$step" -v lower="$lower" -v sum="$sum" '
    FNR == NR { n[NR - 1] = $1; nb = NR; next }
    /^\*/ {
      g = substr($0, 2, 7) + 0; c = substr($0, 9, 7) + 0; ++lines
      want = ((g - first) % step == 0) ? n[(g - first) / step] : 0
      if (c != want) { printf "gray level %d: chart %d, gdalinfo %d\n", g, c, want; bad = 1 }
    }
    /^ LOW PIXELS/ { low = substr($0, 12, 7) + 0; high = substr($0, 32, 7) + 0 }
    /PIXELS USED IN HISTOGRAM/ { used = $NF + 0 }
    END {
      if (nb != 256) { print "gdalinfo gave " nb " buckets"; exit 1 }
      for (b = 0; b < 256; ++b) {
        v = first + step * b; s += v * n[b]
        if (v < lower) wlow += n[b]; else wused += n[b]
      }
      if (lines < 100) { print "only " lines " chart lines"; bad = 1 }
      if (low != wlow || high != 0) { printf "low %s high %s, gdalinfo low %d\n", low, high, wlow; bad = 1 }
      if (used != wused) { printf "used %s, gdalinfo %d\n", used, wused; bad = 1 }
      if (s != sum) { printf "sum of values: gdalinfo %.0f, read-and-sum %.0f\n", s, sum; bad = 1 }
      exit bad
    }' "$buckets" "$report" || fail "histogram of $image against gdalinfo -hist"
}
hist_report hist8.ans > hist8.report
gdal_buckets E8.vrt > E8.buckets
check_hist hist8.report E8.buckets 0 1 0 E8.IMG 8 8192
hist_report hist16.ans > hist16.report
gdal_buckets S16.vrt > S16.buckets
check_hist hist16.report S16.buckets -1000 40 0 S16.IMG 16 16384

# nohead: byte for byte what tail -c +(L+1) gives, as do both dd and cp.
cmp -s NH.RAW TAIL.RAW || fail "nohead output differs from tail -c +8193"
cmp -s DDM.RAW TAIL.RAW || fail "dd bs=1M copy differs from tail -c +8193"
cmp -s DDL.RAW TAIL.RAW || fail "dd bs=L skip=1 copy differs from tail -c +8193"
cmp -s CP.IMG E8.IMG || fail "cp copy differs"
tail -c +16385 S16.IMG > TAIL16.RAW
cmp -s NH16.RAW TAIL16.RAW || fail "nohead 16-bit output differs from tail -c +16385"
cmp -s DDM16.RAW TAIL16.RAW || fail "dd bs=1M 16-bit copy differs from tail -c +16385"

# The small records: nohead's and rerow's copies as dd's, histogram's count
# every pixel.
cmp -s NHT.RAW DDT.RAW || fail "nohead 100 x 1e6 output differs from dd's"
[[ $(stat -c %s RT.IMG) -eq $(stat -c %s T100.IMG) ]] || fail "rerow 100 x 1e6 output size"
cmp -s -i 100:100 RT.IMG T100.IMG || fail "rerow 100 x 1e6 scanlines differ from the input's"
rm -f GRAYTABL.OUT TELMIR.LOG
"$bin/histogram" < hist100.ans > /dev/null
grep -q 'TOTAL PIXELS TESTED *100000000\.' GRAYTABL.OUT || fail "histogram 100 x 1e6 did not count every pixel"
# The reduced windows: as many pixels as the window-bytes loop sums.
for r in "histr8.ans E8.IMG 8 8192 16384" "histr16.ans S16.IMG 16 16384 8192"; do
  set -- $r
  rm -f GRAYTABL.OUT TELMIR.LOG
  "$bin/histogram" < "$1" > /dev/null
  want=$("$readwindow" "$2" "$3" "$4" "$5" 3 3001 1000 1 | awk '{ print $1 }')
  grep -q "TOTAL PIXELS TESTED *$want\." GRAYTABL.OUT || fail "histogram of the reduced window of $2: not $want pixels"
done

# rerow N = 0: the output's scanline records are the input's.
[[ $(stat -c %s R0.IMG) -eq $(stat -c %s E8.IMG) ]] || fail "rerow N = 0 output size"
cmp -s -i 8192:8192 R0.IMG E8.IMG || fail "rerow N = 0 scanlines differ from the input's"
# rerow with groups: every scanline outside the groups as in the input, and
# every one inside them the interpolation worked out apart from the program.
"$rerowcheck" E8.IMG RG.IMG 8 3 $(tail -n +7 rerowg.ans) || fail "rerow groups 8-bit"
"$rerowcheck" S16.IMG RG16.IMG 16 3 $(tail -n +7 rerowg16.ans) || fail "rerow groups 16-bit"
echo "compare.sh: all results agree"

# ---- Peak resident set on a 16 MiB and a 128 MiB image.
# rss_of PROGRAM ANSWERS OUTPUTS...: the peak resident set in kB of one run.
rss_of() {
  local prog=$1 ans=$2
  shift 2
  rm -f "$@"
  /usr/bin/time -v "$prog" < "$ans" > /dev/null 2> time.out
  rm -f "$@"
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.out
}
printf 'E8S.IMG\n0,0,0\n0,0,0\nSMALL 8-BIT\n0 255\n1\nN\n' > hist8s.ans
printf 'S16S.IMG\n0,0,0\n0,0,0\nSMALL 16-BIT\n0 9200\n1\nN\n' > hist16s.ans
printf 'E8S.IMG\n0,0,0\n0,0,0\nNHS.RAW\n' > nohead8s.ans
rerow_answers E8S.IMG RGS.IMG 2048 100 > rerowgs.ans
memory=$work/memory.csv
h=$bin/histogram r=$bin/rerow n=$bin/nohead
{
  echo "histogram 8-bit,$(rss_of "$h" hist8s.ans GRAYTABL.OUT TELMIR.LOG),$(rss_of "$h" hist8.ans GRAYTABL.OUT TELMIR.LOG)"
  echo "histogram 16-bit,$(rss_of "$h" hist16s.ans GRAYTABL.OUT TELMIR.LOG),$(rss_of "$h" hist16.ans GRAYTABL.OUT TELMIR.LOG)"
  echo "rerow groups 8-bit,$(rss_of "$r" rerowgs.ans RGS.IMG TELMIR.LOG),$(rss_of "$r" rerowg.ans RG.IMG TELMIR.LOG)"
  echo "nohead 8-bit,$(rss_of "$n" nohead8s.ans NHS.RAW TELMIR.LOG),$(rss_of "$n" nohead8.ans NH.RAW TELMIR.LOG)"
} > "$memory"

# The copies go; the images stay for the next run.
rm -f evict.py NHT.RAW RT.IMG DDT.RAW NH.RAW NH16.RAW R0.IMG RG.IMG RG16.IMG DDM.RAW DDM16.RAW DDL.RAW CP.IMG TAIL.RAW TAIL16.RAW GRAYTABL.OUT TELMIR.LOG

# ---- The table.
# Rows: command, yardstick, goal (the largest ratio allowed; - for none).
goals='histogram 8-bit|gdalinfo -hist 8-bit|0.30
histogram 8-bit|read-and-sum 8-bit|4
histogram 16-bit|gdalinfo -hist 16-bit|0.25
histogram 16-bit|read-and-sum 16-bit|-
nohead 8-bit|dd bs=1M 8-bit|1.2
nohead 16-bit|dd bs=1M 16-bit|1.2
nohead 8-bit|tail -c +(L+1)|-
rerow N = 0 8-bit|dd bs=1M 8-bit|1.3
rerow groups 8-bit|dd bs=1M 8-bit|1.5
rerow groups 16-bit|dd bs=1M 16-bit|1.5
gdalinfo -hist 8-bit|read-and-sum 8-bit|-
gdalinfo -hist 16-bit|read-and-sum 16-bit|-
nohead 100 x 1e6|dd bs=1M 100 x 1e6|1.2
rerow N = 0 100 x 1e6|dd bs=1M 100 x 1e6|1.3
histogram 100 x 1e6|read-and-tally 100 x 1e6|1.15
histogram reduced 8-bit|window bytes 8-bit|1.5
histogram reduced 16-bit|window bytes 16-bit|1.5
histogram reduced 8-bit cold|cat 8-bit cold|1.4
histogram reduced 16-bit cold|cat 16-bit cold|1.4
dd bs=L skip=1|dd bs=1M 8-bit|-
cp|dd bs=1M 8-bit|-'

echo
printf 'Medians of %d runs, page cache warm; images of 8192 x 16384 8-bit and 8192 x 8192 16-bit pixels (128 MiB).\n\n' "$runs"
awk -F, -v goals="$goals" '
  FNR == NR { ms[$1] = $2; next }
  END {
    printf "%-30s %9s  %-24s %9s  %6s  %6s  %s\n", "command", "median ms", "yardstick", "median ms", "ratio", "goal", "met"
    n = split(goals, row, "\n")
    for (i = 1; i <= n; ++i) {
      split(row[i], f, "|")
      r = ms[f[1]] / ms[f[2]]
      met = f[3] == "-" ? "-" : (r <= f[3] + 0 ? "yes" : "NO")
      printf "%-30s %9.1f  %-24s %9.1f  %6.2f  %6s  %s\n", f[1], ms[f[1]], f[2], ms[f[2]], r, f[3] == "-" ? "-" : "<= " f[3], met
    }
  }' "$results" /dev/null

echo
printf 'Peak resident set (kB, /usr/bin/time -v) on a 16 MiB and a 128 MiB image; independent: within 512 kB\n\n'
awk -F, '
  BEGIN { printf "%-22s %9s %9s  %7s  %s\n", "program", "16 MiB", "128 MiB", "growth", "independent of the size" }
  { d = $3 - $2; printf "%-22s %9d %9d  %+7d  %s\n", $1, $2, $3, d, (d <= 512 && d >= -512) ? "yes" : "NO" }
' "$memory"
