#!/usr/bin/env bash
# findbad on real pictures: recall and precision per kind of injected damage
# (one band and all three), false alarms on the pictures as they came, the
# repair's RMSE against rerow's interpolation between the true good
# scanlines (bench/findbad/linebench.cpp), and findbad's time against
# histogram's on one 8192 x 16384 8-bit picture (a wallpaper tiled).
#
#   bench/findbad/run.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR: a Release build with bin/{findbad,histogram,png2img} and
# bench/linebench. WORK_DIR (default bench-out/findbad in the source tree)
# keeps the pictures (about 300 MiB with the large one) for the next run.
# Environment: TRIALS (trials per kind, size, band mode and picture,
# default 2), SEED (default 31), RUNS (timed runs, default 7).
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$src/bench-out/findbad}
mkdir -p "$work"
work=$(cd "$work" && pwd)
for tool in "$build/bin/findbad" "$build/bin/histogram" "$build/bin/png2img" "$build/bench/linebench"; do
  [[ -x $tool ]] || { echo "run.sh: no $tool (build with -DTELMIR_BENCH=ON)" >&2; exit 2; }
done
for tool in hyperfine jpegtopnm pamscale pnmtopng; do
  command -v "$tool" > /dev/null || { echo "run.sh: $tool not found (scripts/deps.sh bench)" >&2; exit 2; }
done
mapfile -t bases < <("$src/bench/findbad/pictures.sh" "$build/bin" "$work/pictures" 2> /dev/null)
echo "findbad on ${#bases[@]} pictures, seed ${SEED:-31}, ${TRIALS:-2} trials per kind, group size and band mode:"
"$build/bench/linebench" --trials "${TRIALS:-2}" --seed "${SEED:-31}" --csv "$work/detection.csv" "${bases[@]}"

# The timing picture: 8192 x 16384, one band, a wallpaper at its own size tiled.
big=$work/big.img
if [[ ! -f $big ]]; then
  jpegtopnm -quiet /usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg | ppmtopgm |
    pnmtile 8192 16384 | pnmtopng > "$work/big.png"
  "$build/bin/png2img" "$work/big.png" "$big" > /dev/null
  rm -f "$work/big.png"
fi
cd "$work"
rm -f GRAYTABL.OUT
printf 'big.img\n0,0,0\n0,0,0\nTIMING\n0 255\n16\nN\n' > hist.answers
cat "$big" > /dev/null
hyperfine --style none --warmup 2 --runs "${RUNS:-7}" --export-json timing.json \
  --prepare 'rm -f GRAYTABL.OUT TELMIR.LOG' \
  -n histogram "'$build/bin/histogram' < hist.answers" \
  -n findbad "'$build/bin/findbad' big.img" > /dev/null
python3 - timing.json <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
h, f = r["histogram"] * 1000, r["findbad"] * 1000
print(f"time on 8192 x 16384 8-bit: histogram {h:.0f} ms, findbad {f:.0f} ms, ratio {f / h:.2f} (goal <= 2)")
PY
