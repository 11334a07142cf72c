#!/usr/bin/env bash
# Every performance goal of the suite in one table, measured side by side in
# one run on one machine: the programs against their floors and their peers
# on 128 MiB images (warm and cold page cache), the numerics' share (4096
# against 256 chart lines, rerow's repairs against a plain copy), the
# snapshots against img2png, the small-record image (times and user-space
# instructions per record), imgstat against histogram and gdalinfo, the GDAL
# driver against GDAL's GTiff, and the peak resident set on 16 MiB and 128 MiB
# images.
# Not a test: every goal is a ratio or a count, and the script fails only when
# a program's result differs from its peer's, when an image stays in the page
# cache after its eviction, or when a tool is missing.
#
#   bench/compare.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR: a Release build with bin/{histogram,rerow,nohead,mkvrt,grayshow,
# rgbshow,img2png,imgstat}, tests/mkimage and bench/{readsum,rerowcheck,
# readtally,readwindow,snapshot_bench,mapfloor} (and gdalplugins/gdal_TELMIR.so for the
# GDAL driver's rows). WORK_DIR (default: bench-out/ in the
# source tree) receives the images (about 650 MiB with 1000 small ones, kept
# for the next run) and the copies (about 1 GiB more while the script runs).
# Environment: RUNS (timed runs per command, default 15), WARMUP (default 2),
# GDAL_RUNS (runs of gdalinfo -hist and of the 1000 small runs, default 5).
#
# Every warm series reads its files first (this machine pages out file data
# left idle for about a minute) and starts with WARMUP runs; a case whose
# goal is a close ratio to its yardstick is timed with it in alternating
# rounds (pair), so that the machine's drift falls on both; every cold run
# follows an fsync and posix_fadvise(DONTNEED) of its image, and fincore must
# then find no page of it resident. Instructions per record come from
# valgrind --tool=cachegrind (skipped with a note when valgrind is missing).
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: compare.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$src/bench-out}
mkdir -p "$work"
work=$(cd "$work" && pwd)
runs=${RUNS:-15}
warmup=${WARMUP:-2}
gdal_runs=${GDAL_RUNS:-5}

bin=$build/bin
mkimage=$build/tests/mkimage
readsum=$build/bench/readsum
rerowcheck=$build/bench/rerowcheck
readtally=$build/bench/readtally
readwindow=$build/bench/readwindow
snapshot=$build/bench/snapshot_bench
mapfloor=$build/bench/mapfloor
for tool in "$bin/histogram" "$bin/rerow" "$bin/nohead" "$bin/mkvrt" "$bin/grayshow" "$bin/rgbshow" "$bin/img2png" \
  "$bin/imgstat" "$mkimage" "$readsum" "$rerowcheck" "$readtally" "$readwindow" "$snapshot" "$mapfloor"; do
  [[ -x $tool ]] || { echo "compare.sh: no $tool (build with -DTELMIR_BENCH=ON -DTELMIR_TESTS=ON)" >&2; exit 2; }
done
for tool in hyperfine gdalinfo dd cp cmp tail awk python3 fincore /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "compare.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 2; }
done
have_valgrind=1
command -v valgrind > /dev/null && command -v cg_annotate > /dev/null || have_valgrind=0

cd "$work"
results=$work/results.csv
: > "$results"
# result NAME FIGURE: one figure (ms, kB or a count) for the table; NAME holds no comma.
result() {
  echo "$1,$2" >> "$results"
}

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
# index_list SCALE OFFSET [ENTRIES]
index_list() {
  awk -v scale="$1" -v offset="$2" -v n="${3:-701}" 'BEGIN {
    for (k = 0; k < n; ++k) {
      if (k < 256) j = k; else if (k < 512) j = (k * 37) % 256; else j = (k * 101 + 13) % 256
      printf "%s%d", (k ? "," : ""), offset + scale * j
    }
  }'
}
list8=$(index_list 1 0)
list16=$(index_list 40 -1000)

# make_image NAME BITS PIXELS LINES LIST: the image, made again only when its
# recipe changed.
make_image() {
  local name=$1 bits=$2 pixels=$3 lines=$4 list=$5
  local recipe
  recipe="$bits $pixels $lines $(cksum <<< "$list")"
  if [[ -f $name && -f $name.recipe && $(cat "$name.recipe") == "$recipe" ]]; then
    return
  fi
  rm -f "$name" "$name.recipe"
  "$mkimage" "$name" --bits "$bits" --pixels "$pixels" --lines "$lines" --pattern "list:$list"
  echo "$recipe" > "$name.recipe"
}
echo "compare.sh: images in $work"
make_image E8.IMG 8 8192 16384 "$list8"      # 128 MiB of scanlines, records of 8192 bytes
make_image S16.IMG 16 8192 8192 "$list16"    # 128 MiB, records of 16384 bytes
make_image E8S.IMG 8 8192 2048 "$list8"      # 16 MiB
make_image S16S.IMG 16 8192 1024 "$list16"   # 16 MiB
# Small records: 100 pixels x 1,000,000 scanlines of 8 bits (95 MiB), where
# the cost of each DISKIO call shows.
make_image T100.IMG 8 100 1000000 "$list8"
# 1000 images of 640 x 400 (250 KiB), each its own list (a prime length from 211 on).
if [[ ! -f small/complete ]]; then
  mkdir -p small
  for k in $(seq 1 1000); do
    make_image "small/$k.IMG" 8 640 400 "$(index_list 1 $((k % 7)) $((211 + 2 * (k % 50))))"
  done
  touch small/complete
fi
# The archives of imgstat: 60 images of 2048 x 2048 (240 MiB) and 10,000 of
# 256 x 256 (records of 512 bytes: 1.3 GiB), 8-bit, the same list for all.
if [[ ! -f arch60/complete ]]; then
  mkdir -p arch60
  for k in $(seq 1 60); do make_image "arch60/A$k.IMG" 8 2048 2048 "$list8"; done
  touch arch60/complete
fi
if [[ ! -f arch10k/complete ]]; then
  mkdir -p arch10k
  for k in $(seq 1 10000); do
    "$mkimage" "arch10k/B$k.IMG" --bits 8 --pixels 256 --lines 256 --pattern "list:$list8"
  done
  touch arch10k/complete
fi

# The VRTs gdalinfo reads; GDAL stores its histogram in them, so every run
# starts from the saved copy.
for img in E8 S16; do
  rm -f "$img.vrt" "$img.vrt.orig" "$img.vrt.aux.xml"
  "$bin/mkvrt" "$img.IMG" -o "$img.vrt.orig" > /dev/null
  cp "$img.vrt.orig" "$img.vrt"
done

# ---- The scripted answers.
# hist_answers IMAGE WINDOW TITLE BOUNDS K: the window is the two window
# answers (lines, pixels) on one line each.
hist_answers() {
  printf '%s\n%s\n%s\n%s\n%s\nN\n' "$1" "$2" "$3" "$4" "$5"
}
whole=$'0,0,0\n0,0,0'
reduced=$'1,0,3\n3001,1000,1'  # every 4th scanline, pixels 3001 to 4000 every 2nd
hist_answers E8.IMG "$whole" 'BENCHMARK 8-BIT' '0 255' 1 > hist8.ans
hist_answers S16.IMG "$whole" 'BENCHMARK 16-BIT' '0 9200' 1 > hist16.ans
hist_answers E8.IMG "$reduced" 'REDUCED 8-BIT' '0 255' 1 > histr8.ans
hist_answers S16.IMG "$reduced" 'REDUCED 16-BIT' '0 9200' 1 > histr16.ans
# The 16-bit chart: 0 to 4095 in 4096 classes of 1 or 256 groups of 16. The
# chart ends before the value 4080, whose classes carry the total past 99.9
# percent: 4080 chart lines against 255.
hist_answers S16.IMG "$whole" 'CHART 4096' '0 4095' 1 > hist16c4096.ans
hist_answers S16.IMG "$whole" 'CHART 256' '0 4095' 16 > hist16c256.ans
hist_answers S16.IMG "$reduced" 'CHART 4096' '0 4095' 1 > histr16c4096.ans
hist_answers S16.IMG "$reduced" 'CHART 256' '0 4095' 16 > histr16c256.ans
hist_answers T100.IMG "$whole" 'SMALL RECORDS' '0 255' 1 > hist100.ans
hist_answers E8S.IMG "$whole" 'SMALL 8-BIT' '0 255' 1 > hist8s.ans
hist_answers S16S.IMG "$whole" 'SMALL 16-BIT' '0 9200' 1 > hist16s.ans
hist_answers small/1.IMG "$whole" 'BENCH' '0 255' 1 > histsmall1.ans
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
rerow_answers S16.IMG R016.IMG 8192 0 > rerow016.ans
rerow_answers S16.IMG RG16.IMG 8192 100 > rerowg16.ans
rerow_answers T100.IMG RT.IMG 1000000 0 > rerow100.ans
# The 16 MiB image's groups as far apart as the 128 MiB image's (12 over 2048
# scanlines, 100 over 16384): rerow asks for each group's top while it copies,
# and what it holds back goes out before every question, so closer groups would
# fill less of the write-behind block and the peak would differ for that alone.
rerow_answers E8S.IMG RGS.IMG 2048 12 > rerowgs.ans
printf 'T100.IMG\n0,0,0\n0,0,0\nNHT.RAW\n' > nohead100.ans
printf 'E8.IMG\n0,0,0\n0,0,0\nNH.RAW\n' > nohead8.ans
printf 'S16.IMG\n0,0,0\n0,0,0\nNH16.RAW\n' > nohead16.ans
printf 'E8S.IMG\n0,0,0\n0,0,0\nNHS.RAW\n' > nohead8s.ans
# 1000 runs of histogram, one small image each.
cat > histogram_loop.sh << LOOP
#!/usr/bin/env bash
set -e
cd "$work"
for k in \$(seq 1 1000); do
  rm -f GRAYTABL.OUT TELMIR.LOG
  printf 'small/%s.IMG\n0,0,0\n0,0,0\nBENCH\n0 255\n1\nN\n' "\$k" | "$bin/histogram" > /dev/null
done
LOOP
chmod +x histogram_loop.sh

# evict.sh FILE...: out of the page cache (written back first); fails, and
# says so in evict.log, when fincore still finds a page of a file resident.
cat > evict.sh << 'EOF_EVICT'
#!/usr/bin/env bash
set -euo pipefail
python3 -c '
import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
' "$@"
for name in "$@"; do
  resident=$(fincore --bytes --noheadings --output RES "$name" | tr -d " ")
  if [[ $resident != 0 ]]; then
    echo "compare.sh: EVICTION FAILED: $resident bytes of $name still in the page cache" | tee -a evict.log >&2
    exit 1
  fi
done
EOF_EVICT
chmod +x evict.sh
: > evict.log

# ---- The timings.
#
# bench NAME WARM PREPARE COMMAND [RUNS]: hyperfine's median (ms) of COMMAND,
# PREPARE before every run, appended to the results. WARM: the files read
# into the page cache before the series ("" for a cold series).
bench() {
  local name=$1 warm=$2 prepare=$3 cmd=$4 n=${5:-$runs}
  if [[ -n $warm ]]; then
    # shellcheck disable=SC2086  # a list of names
    cat $warm > /dev/null
  fi
  if ! hyperfine --style none --warmup "$warmup" --runs "$n" --prepare "$prepare" -n series \
    --export-csv "$work/one.csv" "$cmd" > /dev/null 2>> "$work/hyperfine.log"; then
    echo "compare.sh: $name: hyperfine failed:" >&2
    tail -n 5 "$work/hyperfine.log" >&2
    [[ -s $work/evict.log ]] && cat "$work/evict.log" >&2
    exit 1
  fi
  # command,mean,stddev,median,user,system,min,max (seconds); the command named without a comma
  local median
  median=$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$work/one.csv")
  result "$name" "$median"
  printf '  %-36s %9s ms\n' "$name" "$median"
}

# pair NAME_A WARM PREPARE_A CMD_A NAME_B PREPARE_B CMD_B: the two commands
# timed in alternating rounds (each round the files read again, one warm-up
# and 3 runs of A, then of B), RUNS runs of each in all; each median appended
# to the results. For the rows whose goal is a close ratio of the two: a
# series after a series would take the machine's drift between them for a
# difference of the programs.
pair() {
  local name_a=$1 warm=$2 prepare_a=$3 cmd_a=$4 name_b=$5 prepare_b=$6 cmd_b=$7
  local rounds=$(((runs + 2) / 3)) k
  : > "$work/pair.times"
  for ((k = 1; k <= rounds; ++k)); do
    # shellcheck disable=SC2086  # a list of names
    cat $warm > /dev/null
    if ! hyperfine --style none --warmup 1 --runs 3 -n A --prepare "$prepare_a" "$cmd_a" -n B \
      --prepare "$prepare_b" "$cmd_b" --export-json "$work/pair.json" > /dev/null 2>> "$work/hyperfine.log"; then
      echo "compare.sh: $name_a against $name_b: hyperfine failed:" >&2
      tail -n 5 "$work/hyperfine.log" >&2
      exit 1
    fi
    python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    for t in r["times"]:
        print(r["command"], t)' "$work/pair.json" >> "$work/pair.times"
  done
  local median_a median_b
  median_a=$(awk '$1 == "A" { print $2 * 1000 }' "$work/pair.times" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  median_b=$(awk '$1 == "B" { print $2 * 1000 }' "$work/pair.times" | sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  result "$name_a" "$median_a"
  result "$name_b" "$median_b"
  printf '  %-36s %9s ms   %-30s %9s ms (alternating)\n' "$name_a" "$median_a" "$name_b" "$median_b"
}

echo "compare.sh: timing ($runs runs each, $warmup warm-up, $gdal_runs of gdalinfo and of the 1000 small runs;" \
  "hyperfine's warnings in hyperfine.log)"
: > "$work/hyperfine.log"
clean_hist="rm -f GRAYTABL.OUT TELMIR.LOG"
h=$bin/histogram r=$bin/rerow n=$bin/nohead

# The first round: the whole window against gdalinfo -hist, the copies against dd.
bench "histogram 8-bit" E8.IMG "$clean_hist" "'$h' < hist8.ans"
bench "gdalinfo -hist 8-bit" E8.IMG "cp E8.vrt.orig E8.vrt && rm -f E8.vrt.aux.xml" "gdalinfo -hist E8.vrt" "$gdal_runs"
pair "histogram 16-bit" S16.IMG "$clean_hist" "'$h' < hist16.ans" \
  "read-and-tally 16-bit" "true" "'$readtally' S16.IMG 16384 16"
bench "gdalinfo -hist 16-bit" S16.IMG "cp S16.vrt.orig S16.vrt && rm -f S16.vrt.aux.xml" "gdalinfo -hist S16.vrt" \
  "$gdal_runs"
bench "read-and-sum 8-bit" E8.IMG "true" "'$readsum' E8.IMG 8 8192"
bench "read-and-sum 16-bit" S16.IMG "true" "'$readsum' S16.IMG 16 16384"
bench "nohead 8-bit" E8.IMG "rm -f NH.RAW TELMIR.LOG" "'$n' < nohead8.ans"
bench "dd bs=1M 8-bit" E8.IMG "rm -f DDM.RAW" "dd if=E8.IMG of=DDM.RAW bs=1M iflag=skip_bytes skip=8192 status=none"
bench "nohead 16-bit" S16.IMG "rm -f NH16.RAW TELMIR.LOG" "'$n' < nohead16.ans"
bench "dd bs=1M 16-bit" S16.IMG "rm -f DDM16.RAW" \
  "dd if=S16.IMG of=DDM16.RAW bs=1M iflag=skip_bytes skip=16384 status=none"
pair "rerow groups 8-bit" E8.IMG "rm -f RG.IMG TELMIR.LOG" "'$r' < rerowg.ans" \
  "rerow N = 0 8-bit" "rm -f R0.IMG TELMIR.LOG" "'$r' < rerow0.ans"
pair "rerow groups 16-bit" S16.IMG "rm -f RG16.IMG TELMIR.LOG" "'$r' < rerowg16.ans" \
  "rerow N = 0 16-bit" "rm -f R016.IMG TELMIR.LOG" "'$r' < rerow016.ans"
bench "dd bs=L skip=1" E8.IMG "rm -f DDL.RAW" "dd if=E8.IMG of=DDL.RAW bs=8192 skip=1 status=none"
bench "cp" E8.IMG "rm -f CP.IMG" "cp E8.IMG CP.IMG"
bench "tail -c +(L+1)" E8.IMG "rm -f TAIL.RAW" "tail -c +8193 E8.IMG > TAIL.RAW"

# The chart's length: 4096 classes against 256 over the same values.
pair "histogram 16-bit 4096 classes" S16.IMG "$clean_hist" "'$h' < hist16c4096.ans" \
  "histogram 16-bit 256 classes" "$clean_hist" "'$h' < hist16c256.ans"
pair "histogram reduced 16-bit 4096 classes" S16.IMG "$clean_hist" "'$h' < histr16c4096.ans" \
  "histogram reduced 16-bit 256 classes" "$clean_hist" "'$h' < histr16c256.ans"

# The reduced window, warm and cold.
pair "histogram reduced 8-bit" E8.IMG "$clean_hist" "'$h' < histr8.ans" \
  "window bytes 8-bit" "true" "'$readwindow' E8.IMG 8 8192 16384 3 3001 1000 1"
pair "histogram reduced 16-bit" S16.IMG "$clean_hist" "'$h' < histr16.ans" \
  "window bytes 16-bit" "true" "'$readwindow' S16.IMG 16 16384 8192 3 3001 1000 1"
bench "histogram reduced 8-bit cold" "" "$clean_hist; ./evict.sh E8.IMG" "'$h' < histr8.ans"
bench "cat 8-bit cold" "" "./evict.sh E8.IMG" "cat E8.IMG > /dev/null"
bench "histogram reduced 16-bit cold" "" "$clean_hist; ./evict.sh S16.IMG" "'$h' < histr16.ans"
bench "cat 16-bit cold" "" "./evict.sh S16.IMG" "cat S16.IMG > /dev/null"

# The small records.
pair "nohead 100 x 1e6" T100.IMG "rm -f NHT.RAW TELMIR.LOG" "'$n' < nohead100.ans" \
  "dd bs=1M 100 x 1e6" "rm -f DDT.RAW" "dd if=T100.IMG of=DDT.RAW bs=1M iflag=skip_bytes skip=100 status=none"
pair "rerow N = 0 100 x 1e6" T100.IMG "rm -f RT.IMG TELMIR.LOG" "'$r' < rerow100.ans" \
  "dd bs=1M 100 x 1e6 (for rerow)" "rm -f DDT.RAW" \
  "dd if=T100.IMG of=DDT.RAW bs=1M iflag=skip_bytes skip=100 status=none"
pair "histogram 100 x 1e6" T100.IMG "$clean_hist" "'$h' < hist100.ans" \
  "read-and-tally 100 x 1e6" "true" "'$readtally' T100.IMG 100"

# imgstat against histogram's same job and gdalinfo -hist.
bench "imgstat 8-bit" E8.IMG "true" "'$bin/imgstat' --bounds 0,255 E8.IMG > /dev/null"
bench "imgstat 16-bit" S16.IMG "true" "'$bin/imgstat' --bounds 0,9200 S16.IMG > /dev/null"
bench "histogram 1000 x 640 x 400" "small/*.IMG" "true" "./histogram_loop.sh" "$gdal_runs"
bench "imgstat 1000 x 640 x 400" "small/*.IMG" "true" "'$bin/imgstat' --bounds 0,255 small/*.IMG > /dev/null"
# imgstat against its floor: a memory-mapped tally on 15 threads, in alternating rounds.
pair "imgstat 8-bit (against its floor)" E8.IMG "true" "'$bin/imgstat' --bounds 0,255 E8.IMG > /dev/null" \
  "mapped tally 8-bit" "true" "'$mapfloor' E8.IMG 8192 8 15"
pair "imgstat 16-bit (against its floor)" S16.IMG "true" "'$bin/imgstat' --bounds 0,9200 S16.IMG > /dev/null" \
  "mapped tally 16-bit" "true" "'$mapfloor' S16.IMG 16384 16 15"
# imgstat over archives: 60 images of 2048 x 2048 against cat of the same
# files and against one imgstat a file on every processor, warm and cold; then
# 10,000 small images against cat.
xargs_stat="ls arch60/*.IMG | xargs -P $(nproc) -n 1 '$bin/imgstat' -t 1 -j > /dev/null"
pair "imgstat 60 x 2048 x 2048" "arch60/*.IMG" "true" "'$bin/imgstat' -j arch60/*.IMG > /dev/null" \
  "cat 60 x 2048 x 2048" "true" "cat arch60/*.IMG > /dev/null"
bench "xargs imgstat 60 x 2048 x 2048" "arch60/*.IMG" "true" "$xargs_stat"
bench "imgstat 60 x 2048 x 2048 cold" "" "./evict.sh arch60/*.IMG" "'$bin/imgstat' -j arch60/*.IMG > /dev/null"
bench "cat 60 x 2048 x 2048 cold" "" "./evict.sh arch60/*.IMG" "cat arch60/*.IMG > /dev/null"
bench "xargs imgstat 60 x 2048 x 2048 cold" "" "./evict.sh arch60/*.IMG" "$xargs_stat"
pair "imgstat 10000 x 256 x 256" "arch10k/*.IMG" "true" "'$bin/imgstat' -j arch10k/*.IMG > /dev/null" \
  "cat 10000 x 256 x 256" "true" "cat arch10k/*.IMG > /dev/null"

# The GDAL driver against GDAL's GTiff on the 8192 x 8192 16-bit image, in
# alternating pairs: reading (a copy to GTiff, gdalinfo -stats) and writing
# (a copy from GTiff). The TELMIR copy goes to gdal/S16.IMG, so that its
# bytes are the source image's own.
have_plugin=0
if [[ -f $build/gdalplugins/gdal_TELMIR.so ]] && command -v gdal_translate > /dev/null; then
  have_plugin=1
  export GDAL_DRIVER_PATH=$build/gdalplugins
  mkdir -p gdal
  [[ S16.tif -nt S16.IMG ]] || gdal_translate -q -of GTiff S16.IMG S16.tif
  pair "gdal_translate TELMIR to GTiff" "S16.IMG S16.tif" "rm -f gdal/from-telmir.tif" \
    "gdal_translate -q -of GTiff S16.IMG gdal/from-telmir.tif" \
    "gdal_translate GTiff to GTiff" "rm -f gdal/from-gtiff.tif" "gdal_translate -q -of GTiff S16.tif gdal/from-gtiff.tif"
  pair "gdal_translate GTiff to TELMIR" "S16.IMG S16.tif" "rm -f gdal/S16.IMG" \
    "gdal_translate -q -of TELMIR S16.tif gdal/S16.IMG" \
    "gdal_translate GTiff to GTiff (for TELMIR)" "rm -f gdal/from-gtiff.tif" \
    "gdal_translate -q -of GTiff S16.tif gdal/from-gtiff.tif"
  pair "gdalinfo -stats TELMIR" "S16.IMG S16.tif" "rm -f S16.IMG.aux.xml" "gdalinfo -stats S16.IMG > gdal/stats-telmir.txt" \
    "gdalinfo -stats GTiff" "rm -f S16.tif.aux.xml" "gdalinfo -stats S16.tif > gdal/stats-gtiff.txt"
else
  echo "  (no GDAL plugin in $build/gdalplugins: the GDAL driver rows are left out)"
fi

# The snapshots: alternating pairs of each program and img2png of the same
# bands, 640 x 400 (snapshot_bench makes its own bands and warms up).
echo "  (snapshots: $runs alternating pairs each)"
TELMIR_BIN=$bin "$snapshot" --csv "$runs" > snapshot.csv || { echo "compare.sh: snapshot_bench failed" >&2; exit 1; }
while IFS=, read -r name shown reference; do
  result "$name" "$shown"
  result "img2png for ${name/ snapshot/}" "$reference"
  printf '  %-36s %9s ms (img2png %s ms)\n' "$name" "$shown" "$reference"
done < snapshot.csv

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
  "$h" < "$1" > /dev/null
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
# The 16-bit tally loop counts what histogram tests.
read -r tallied _ < <("$readtally" S16.IMG 16384 16)
grep -q "TOTAL PIXELS TESTED *$tallied\." hist16.report || fail "read-and-tally 16-bit counted $tallied values"

# The chart lengths: 4080 and 255 chart lines, full and reduced window.
for c in hist16c4096.ans:4080 hist16c256.ans:255 histr16c4096.ans:4080 histr16c256.ans:255; do
  hist_report "${c%:*}" > chart.report
  lines=$(grep -c '^\*' chart.report || true)
  ((lines == ${c#*:})) || fail "${c%:*}: $lines chart lines, not ${c#*:}"
done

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
hist_report hist100.ans > hist100.report
grep -q 'TOTAL PIXELS TESTED *100000000\.' hist100.report || fail "histogram 100 x 1e6 did not count every pixel"
# The reduced windows: as many pixels as the window-bytes loop sums.
for w in "histr8.ans E8.IMG 8 8192 16384" "histr16.ans S16.IMG 16 16384 8192"; do
  read -r ans image bits reclen lines <<< "$w"
  read -r want _ < <("$readwindow" "$image" "$bits" "$reclen" "$lines" 3 3001 1000 1)
  hist_report "$ans" > reduced.report
  grep -q "TOTAL PIXELS TESTED *$want\." reduced.report || fail "histogram of the reduced window of $image: not $want pixels"
done

# rerow N = 0: the output's scanline records are the input's.
[[ $(stat -c %s R0.IMG) -eq $(stat -c %s E8.IMG) ]] || fail "rerow N = 0 output size"
cmp -s -i 8192:8192 R0.IMG E8.IMG || fail "rerow N = 0 scanlines differ from the input's"
[[ $(stat -c %s R016.IMG) -eq $(stat -c %s S16.IMG) ]] || fail "rerow N = 0 16-bit output size"
cmp -s -i 16384:16384 R016.IMG S16.IMG || fail "rerow N = 0 16-bit scanlines differ from the input's"
# rerow with groups: every scanline outside the groups as in the input, and
# every one inside them the interpolation worked out apart from the program.
mapfile -t tops8 < <(tail -n +7 rerowg.ans)
mapfile -t tops16 < <(tail -n +7 rerowg16.ans)
"$rerowcheck" E8.IMG RG.IMG 8 3 "${tops8[@]}" || fail "rerow groups 8-bit"
"$rerowcheck" S16.IMG RG16.IMG 16 3 "${tops16[@]}" || fail "rerow groups 16-bit"

# imgstat's figures are histogram's (mean and pixels used).
# check_imgstat IMAGE BOUNDS REPORT
check_imgstat() {
  "$bin/imgstat" --json --bounds "$2" "$1" > stat.json
  python3 - "$3" stat.json << 'PY' || fail "imgstat of $1 against histogram's report"
import json, sys
report = open(sys.argv[1], encoding="ascii").read().splitlines()
d = json.load(open(sys.argv[2]))
mean = next(l for l in report if "MEAN GRAY LEVEL" in l).split("MEAN GRAY LEVEL")[1].strip()
used = next(l for l in report if "PIXELS USED" in l).split()[-1]
if mean != "%.1f" % d["mean"] or used != "%d." % d["used"]:
    sys.exit("histogram: mean %s, used %s; imgstat: mean %s, used %s" % (mean, used, d["mean"], d["used"]))
PY
}
check_imgstat E8.IMG 0,255 hist8.report
check_imgstat S16.IMG 0,9200 hist16.report
hist_report histsmall1.ans > small1.report
check_imgstat small/1.IMG 0,255 small1.report
# The GDAL driver: the copies hold the pixels (the TELMIR copy the very bytes)
# of their sources, and the statistics agree.
if ((have_plugin)); then
  cmp -s gdal/S16.IMG S16.IMG || fail "gdal_translate -of TELMIR wrote other bytes than the image's own"
  sum_of() { gdalinfo -checksum "$1" | sed -n 's/^ *Checksum=//p'; }
  [[ $(sum_of gdal/from-telmir.tif) == $(sum_of S16.tif) ]] || fail "the GTiff copy of S16.IMG holds other pixels"
  stats_of() { grep -E '^ *Minimum=' "$1"; }
  [[ -n $(stats_of gdal/stats-telmir.txt) && $(stats_of gdal/stats-telmir.txt) == $(stats_of gdal/stats-gtiff.txt) ]] ||
    fail "gdalinfo -stats differs between S16.IMG and S16.tif"
  rm -f gdal/S16.IMG gdal/*.tif S16.IMG.aux.xml S16.tif.aux.xml
fi
echo "compare.sh: all results agree"

# ---- User-space instructions per record on the small-record image, outside
# the record copies (libc's memcpy and memmove) and the histogram's tally:
# one run under cachegrind each; cg_annotate's per-function counts.
# per_record NAME PROGRAM ANSWERS OUTPUTS...
per_record() {
  local name=$1 prog=$2 ans=$3
  shift 3
  rm -f "$@"
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=cg.out "$prog" < "$ans" > /dev/null 2> cg.log ||
    { echo "compare.sh: $name under valgrind failed (cg.log)" >&2; exit 1; }
  rm -f "$@"
  local count
  count=$(cg_annotate --auto=no --threshold=0 cg.out | awk '
    /PROGRAM TOTALS/ { gsub(/,/, "", $1); total = $1 + 0 }
    /^ *[0-9,]+ .*:(__memcpy|__memmove|memcpy|histogram::ValueTally::add_line(8|16)\()/ {
      gsub(/,/, "", $1); outside += $1 + 0
    }
    END { if (total == 0) exit 1; printf "%.1f", (total - outside) / 1000000 }') ||
    { echo "compare.sh: no totals in cg_annotate's output for $name" >&2; exit 1; }
  result "$name" "$count"
  printf '  %-36s %9s a record\n' "$name" "$count"
}
if ((have_valgrind)); then
  echo "compare.sh: instructions per record (cachegrind, one run each)"
  per_record "instructions nohead 100 x 1e6" "$n" nohead100.ans NHT.RAW TELMIR.LOG
  per_record "instructions rerow N = 0 100 x 1e6" "$r" rerow100.ans RT.IMG TELMIR.LOG
  per_record "instructions histogram 100 x 1e6" "$h" hist100.ans GRAYTABL.OUT TELMIR.LOG
else
  echo "compare.sh: valgrind not found: no instructions per record"
fi

# ---- Peak resident set on a 16 MiB and a 128 MiB image.
# rss_of NAME PROGRAM ANSWERS OUTPUTS...: the peak resident set in kB of one run.
rss_of() {
  local name=$1 prog=$2 ans=$3
  shift 3
  rm -f "$@"
  /usr/bin/time -v "$prog" < "$ans" > /dev/null 2> time.out
  rm -f "$@"
  result "$name" "$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.out)"
}
rss_of "memory histogram 8-bit 16 MiB" "$h" hist8s.ans GRAYTABL.OUT TELMIR.LOG
rss_of "memory histogram 8-bit 128 MiB" "$h" hist8.ans GRAYTABL.OUT TELMIR.LOG
rss_of "memory histogram 16-bit 16 MiB" "$h" hist16s.ans GRAYTABL.OUT TELMIR.LOG
rss_of "memory histogram 16-bit 128 MiB" "$h" hist16.ans GRAYTABL.OUT TELMIR.LOG
rss_of "memory rerow groups 8-bit 16 MiB" "$r" rerowgs.ans RGS.IMG TELMIR.LOG
rss_of "memory rerow groups 8-bit 128 MiB" "$r" rerowg.ans RG.IMG TELMIR.LOG
rss_of "memory nohead 8-bit 16 MiB" "$n" nohead8s.ans NHS.RAW TELMIR.LOG
rss_of "memory nohead 8-bit 128 MiB" "$n" nohead8.ans NH.RAW TELMIR.LOG
# imgstat_rss NAME IMAGES...: the peak resident set in kB of one imgstat run over the images.
imgstat_rss() {
  local name=$1
  shift
  /usr/bin/time -v "$bin/imgstat" -j "$@" > /dev/null 2> time.out
  result "$name" "$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.out)"
}
imgstat_rss "memory imgstat 10000 x 256 x 256" arch10k/*.IMG
imgstat_rss "memory imgstat 10 x 256 x 256" arch10k/B{1..10}.IMG

# The copies go; the images stay for the next run.
rm -f NHT.RAW RT.IMG DDT.RAW NH.RAW NH16.RAW R0.IMG R016.IMG RG.IMG RG16.IMG DDM.RAW DDM16.RAW DDL.RAW CP.IMG \
  TAIL.RAW TAIL16.RAW GRAYTABL.OUT TELMIR.LOG cg.out stat.json

# ---- The table.
# Rows: case | yardstick | goal. A goal "r X": the ratio at most X; "n X": the
# count at most X (no yardstick); "d X": the two figures (kB) at most X apart;
# "-": no goal. "# TEXT" starts a section.
goals='# Second round: the reduced window, the chart, the 16-bit tally, the repairs, the snapshots
histogram reduced 8-bit|window bytes 8-bit|r 1.5
histogram reduced 16-bit|window bytes 16-bit|r 1.5
histogram reduced 8-bit cold|cat 8-bit cold|r 1.4
histogram reduced 16-bit cold|cat 16-bit cold|r 1.4
histogram 16-bit 4096 classes|histogram 16-bit 256 classes|r 1.03
histogram reduced 16-bit 4096 classes|histogram reduced 16-bit 256 classes|r 1.15
histogram 16-bit|read-and-tally 16-bit|r 1.15
rerow groups 8-bit|rerow N = 0 8-bit|r 1.05
rerow groups 16-bit|rerow N = 0 16-bit|-
grayshow snapshot ramp|img2png for grayshow ramp|r 1.5
grayshow snapshot textured|img2png for grayshow textured|r 1.5
rgbshow snapshot ramps|img2png for rgbshow ramps|r 1.5
rgbshow snapshot textured|img2png for rgbshow textured|r 1.5
# First round: the whole 128 MiB images against the peers
histogram 8-bit|gdalinfo -hist 8-bit|r 0.30
histogram 16-bit|gdalinfo -hist 16-bit|r 0.25
nohead 8-bit|dd bs=1M 8-bit|r 1.2
nohead 16-bit|dd bs=1M 16-bit|r 1.2
rerow N = 0 8-bit|dd bs=1M 8-bit|r 1.2
rerow N = 0 16-bit|dd bs=1M 16-bit|r 1.2
rerow groups 8-bit|dd bs=1M 8-bit|r 1.5
rerow groups 16-bit|dd bs=1M 16-bit|r 1.5
histogram 8-bit|read-and-sum 8-bit|r 4
histogram 16-bit|read-and-sum 16-bit|-
nohead 8-bit|tail -c +(L+1)|-
gdalinfo -hist 8-bit|read-and-sum 8-bit|-
gdalinfo -hist 16-bit|read-and-sum 16-bit|-
dd bs=L skip=1|dd bs=1M 8-bit|-
cp|dd bs=1M 8-bit|-
# Small records: 100 pixels x 1,000,000 scanlines, 8-bit
nohead 100 x 1e6|dd bs=1M 100 x 1e6|r 1.2
rerow N = 0 100 x 1e6|dd bs=1M 100 x 1e6 (for rerow)|r 1.3
histogram 100 x 1e6|read-and-tally 100 x 1e6|r 1.15
instructions nohead 100 x 1e6|-|n 60
instructions rerow N = 0 100 x 1e6|-|n 60
instructions histogram 100 x 1e6|-|n 60
# imgstat
imgstat 8-bit|histogram 8-bit|r 0.35
imgstat 8-bit|gdalinfo -hist 8-bit|r 0.10
imgstat 16-bit|histogram 16-bit|r 0.35
imgstat 16-bit|gdalinfo -hist 16-bit|r 0.10
imgstat 1000 x 640 x 400|histogram 1000 x 640 x 400|r 0.10
imgstat 8-bit (against its floor)|mapped tally 8-bit|r 1.2
imgstat 16-bit (against its floor)|mapped tally 16-bit|r 1.2
imgstat 60 x 2048 x 2048|cat 60 x 2048 x 2048|r 1.5
imgstat 60 x 2048 x 2048|xargs imgstat 60 x 2048 x 2048|r 1.0
imgstat 60 x 2048 x 2048 cold|cat 60 x 2048 x 2048 cold|r 1.2
imgstat 60 x 2048 x 2048 cold|xargs imgstat 60 x 2048 x 2048 cold|r 1.0
imgstat 10000 x 256 x 256|cat 10000 x 256 x 256|r 2
memory imgstat 10000 x 256 x 256|memory imgstat 10 x 256 x 256|d 16384
# The GDAL driver against GTiff, 8192 x 8192 16-bit
gdal_translate TELMIR to GTiff|gdal_translate GTiff to GTiff|r 1.05
gdal_translate GTiff to TELMIR|gdal_translate GTiff to GTiff (for TELMIR)|r 1.05
gdalinfo -stats TELMIR|gdalinfo -stats GTiff|r 1.05
# Peak resident set (kB), 128 MiB against 16 MiB: independent of the size within 512 kB
memory histogram 8-bit 128 MiB|memory histogram 8-bit 16 MiB|d 512
memory histogram 16-bit 128 MiB|memory histogram 16-bit 16 MiB|d 512
memory rerow groups 8-bit 128 MiB|memory rerow groups 8-bit 16 MiB|d 512
memory nohead 8-bit 128 MiB|memory nohead 8-bit 16 MiB|d 512'

echo
printf 'One run on %s, load average %s; medians (ms) of %d runs (gdalinfo and the 1000 small runs: %d)\n' \
  "$(date -u '+%Y-%m-%d %H:%M UTC')" "$(awk '{ print $1, $2, $3 }' /proc/loadavg)" "$runs" "$gdal_runs"
printf 'after %d warm-up runs, page cache warm unless "cold"; images of 8192 x 16384 8-bit and 8192 x 8192\n' "$warmup"
printf '16-bit pixels (128 MiB); snapshots 640 x 400 in alternating pairs; instructions: cachegrind, a record.\n'
((have_valgrind)) || printf 'valgrind not found: the instruction rows are left out.\n'
awk -F, -v goals="$goals" '
  FNR == NR { v[$1] = $2; have[$1] = 1; next }
  END {
    fmt = "%-38s %8s  %-37s %8s  %6s  %9s  %s\n"
    printf fmt, "case", "today", "yardstick", "figure", "ratio", "goal", "met"
    n = split(goals, row, "\n")
    for (i = 1; i <= n; ++i) {
      if (row[i] ~ /^# /) { printf "\n%s\n", substr(row[i], 3); continue }
      split(row[i], f, "|")
      if (!(f[1] in have)) continue  # (instructions without valgrind)
      split(f[3], g, " ")
      today = v[f[1]]; yard = f[2] == "-" ? "-" : v[f[2]]
      ratio = "-"; goal = "-"; met = "-"
      if (f[2] != "-" && yard > 0) ratio = sprintf("%.2f", today / yard)
      if (g[1] == "r") { goal = "<= " g[2]; met = today / yard <= g[2] + 0 ? "yes" : "NO" }
      if (g[1] == "n") { goal = "<= " g[2]; met = today + 0 <= g[2] + 0 ? "yes" : "NO" }
      if (g[1] == "d") {
        d = today - yard; goal = "+-" g[2] " kB"; met = (d <= g[2] + 0 && d >= -g[2]) ? "yes" : "NO"
      }
      printf fmt, f[1], today, f[2], yard, ratio, goal, met
    }
  }' "$results" /dev/null
