#!/usr/bin/env bash
# imgstat against the histogram program and gdalinfo -hist, side by side in
# one run with the page cache warm; prints one table of medians and ratios.
# Not a test: the goals are ratios; the script fails only when imgstat's
# figures differ from histogram's report or a tool is missing.
#
#   bench/tools/imgstat.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR: a Release build with bin/{imgstat,histogram,mkvrt} and
# tests/mkimage. WORK_DIR (default: bench-out/imgstat in the source tree)
# keeps the images (256 MiB and 1000 small ones of 250 KiB) for the next run.
# Environment: RUNS (timed runs per command, default 10), WARMUP (default 2).
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:?usage: imgstat.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$src/bench-out/imgstat}
runs=${RUNS:-10}
warmup=${WARMUP:-2}
bin=$build/bin
mkimage=$build/tests/mkimage
for tool in "$bin/imgstat" "$bin/histogram" "$bin/mkvrt" "$mkimage"; do
  [[ -x $tool ]] || { echo "imgstat.sh: no $tool (build with -DTELMIR_TESTS=ON)" >&2; exit 2; }
done
for tool in hyperfine gdalinfo python3; do
  command -v "$tool" > /dev/null || { echo "imgstat.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 2; }
done
mkdir -p "$work"
cd "$work"
results=$work/results.csv
: > "$results"

# ---- The images: 8192 pixels a scanline, values from a scrambled list of
# 701 entries (every one of 256 levels two or three times), so the histogram
# is neither flat nor symmetric; 16-bit values -1000 to 9200 in steps of 40.
index_list() {
  awk -v scale="$1" -v offset="$2" -v n="$3" 'BEGIN {
    for (k = 0; k < n; ++k) {
      if (k < 256) j = k; else if (k < 512) j = (k * 37) % 256; else j = (k * 101 + 13) % 256
      printf "%s%d", (k ? "," : ""), offset + scale * j
    }
  }'
}
make_image() {  # NAME BITS PIXELS LINES LIST
  local recipe="$2 $3 $4 $(cksum <<< "$5")"
  if [[ -f $1 && -f $1.recipe && $(cat "$1.recipe") == "$recipe" ]]; then return; fi
  rm -f "$1" "$1.recipe"
  "$mkimage" "$1" --bits "$2" --pixels "$3" --lines "$4" --pattern "list:$5"
  echo "$recipe" > "$1.recipe"
}
echo "imgstat.sh: images in $work"
make_image E8.IMG 8 8192 16384 "$(index_list 1 0 701)"
make_image S16.IMG 16 8192 8192 "$(index_list 40 -1000 701)"
mkdir -p small
for k in $(seq 1 1000); do
  # 640 x 400, each image its own list (a prime length from 211 on).
  [[ -f small/$k.IMG ]] || "$mkimage" "small/$k.IMG" --bits 8 --pixels 640 --lines 400 \
      --pattern "list:$(index_list 1 $((k % 7)) $((211 + 2 * (k % 50))))"
done
for image in E8.IMG S16.IMG; do
  [[ -f ${image%.IMG}.vrt ]] || "$bin/mkvrt" "$image" -o "${image%.IMG}.vrt"
done

# ---- The jobs: the whole window, bounds 0 to 255 (8-bit) and 0 to 10000
# (16-bit, the rescaled mapping), class frequency 1.
answers() {  # IMAGE LOW HIGH
  printf '%s\n0,0,0\n0,0,0\nBENCH\n%s %s\n1\nN\n' "$1" "$2" "$3"
}
mkdir -p run
answers ../E8.IMG 0 255 > run/e8.ans
answers ../S16.IMG 0 10000 > run/s16.ans
answers ../small/1.IMG 0 255 > run/small.ans
cat > run/histogram_loop.sh <<LOOP
#!/usr/bin/env bash
# 1000 runs of histogram, one small image each.
set -e
cd "$work/run"
for k in \$(seq 1 1000); do
  rm -f GRAYTABL.OUT
  printf '../small/%s.IMG\n0,0,0\n0,0,0\nBENCH\n0 255\n1\nN\n' "\$k" | "$bin/histogram" > /dev/null
done
LOOP
chmod +x run/histogram_loop.sh

# imgstat's figures are histogram's (the first image of each kind).
check() {  # IMAGE LOW HIGH ANSWERS
  (cd run && rm -f GRAYTABL.OUT TELMIR.LOG && "$bin/histogram" < "$4" > /dev/null)
  "$bin/imgstat" --json --bounds "$2,$3" "$1" > run/stat.json
  python3 - run/GRAYTABL.OUT run/stat.json <<'PY' || { echo "imgstat.sh: MISMATCH on $1" >&2; exit 1; }
import json, sys
report = open(sys.argv[1], encoding="ascii").read().splitlines()
d = json.load(open(sys.argv[2]))
mean = next(l for l in report if "MEAN GRAY LEVEL" in l).split("MEAN GRAY LEVEL")[1].strip()
used = next(l for l in report if "PIXELS USED" in l).split()[-1]
assert mean == "%.1f" % d["mean"], (mean, d["mean"])
assert used == "%d." % d["used"], (used, d["used"])
PY
}
check E8.IMG 0 255 e8.ans
check S16.IMG 0 10000 s16.ans

# ---- Warm the page cache, then time.
cat E8.IMG S16.IMG small/*.IMG > /dev/null
export GDAL_PAM_ENABLED=NO  # gdalinfo keeps no .aux.xml beside the VRT
bench() {  # NAME COMMAND [RUNS]
  hyperfine --style none --warmup "$warmup" --runs "${3:-$runs}" --export-json run/h.json \
      --prepare "rm -f $work/run/GRAYTABL.OUT $work/run/TELMIR.LOG" "$2" > /dev/null
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(sys.argv[2] + "," + "%.4f" % r["median"])' \
      run/h.json "$1" >> "$results"
}
bench histogram_e8 "cd $work/run && $bin/histogram < e8.ans > /dev/null"
bench imgstat_e8 "$bin/imgstat --bounds 0,255 $work/E8.IMG > /dev/null"
bench gdalinfo_e8 "gdalinfo -hist $work/E8.vrt > /dev/null"
bench histogram_s16 "cd $work/run && $bin/histogram < s16.ans > /dev/null"
bench imgstat_s16 "$bin/imgstat --bounds 0,10000 $work/S16.IMG > /dev/null"
bench gdalinfo_s16 "gdalinfo -hist $work/S16.vrt > /dev/null"
bench histogram_1000 "$work/run/histogram_loop.sh" 3
bench imgstat_1000 "$bin/imgstat --bounds 0,255 $work/small/*.IMG > /dev/null" 5

# ---- The table.
python3 - "$results" <<'PY'
import sys
t = dict(line.strip().split(",") for line in open(sys.argv[1]))
t = {k: float(v) for k, v in t.items()}
print("%-34s %10s %10s %8s %6s" % ("imgstat against", "peer s", "imgstat s", "ratio", "goal"))
for label, peer, mine, goal in [
    ("histogram, 8192 x 16384 8-bit", "histogram_e8", "imgstat_e8", 0.35),
    ("gdalinfo -hist, 8192 x 16384 8-bit", "gdalinfo_e8", "imgstat_e8", 0.10),
    ("histogram, 8192 x 8192 16-bit", "histogram_s16", "imgstat_s16", 0.35),
    ("gdalinfo -hist, 8192 x 8192 16-bit", "gdalinfo_s16", "imgstat_s16", 0.10),
    ("1000 histogram runs, 640 x 400", "histogram_1000", "imgstat_1000", 0.10),
]:
    r = t[mine] / t[peer]
    print("%-34s %10.4f %10.4f %8.3f %6.2f %s" % (label, t[peer], t[mine], r, goal, "ok" if r <= goal else "MISSED"))
PY
