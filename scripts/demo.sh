#!/usr/bin/env bash
# What the suite is for, end to end: a scene of three bands with bad scanlines
# is pictured (BEFORE.PNG), findbad finds the bad groups of each band and
# writes rerow's answers, rerow repairs the bands with them, histogram
# measures the repaired red band, nohead and fcbedit do their jobs, and the
# repaired composite is pictured (AFTER.PNG) and shown with rgbshow. Each
# program's screen is shown with the operator's answers where they are typed.
#
# Usage: scripts/demo.sh BIN_DIR [OUT_DIR]
#        scripts/demo.sh --build BUILD_DIR [OUT_DIR]
# With --build the suite is first built (Release) in BUILD_DIR; the build says
# one line a step, its whole output goes to build.log in the run's folder.
# Everything lands in a new folder under OUT_DIR (default demo-out/); nothing
# else is touched.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=""
if [ "${1:-}" = "--build" ]; then
  build=${2:?usage: demo.sh --build BUILD_DIR [OUT_DIR]}
  shift 2
  bin_arg="$build/bin"
else
  bin_arg=${1:?usage: demo.sh BIN_DIR [OUT_DIR]}
  shift
fi
root=${1:-demo-out}
mkdir -p "$root"
out=$(mktemp -d "$root/run-$(date +%Y%m%d-%H%M%S)-XXXX")
out=$(cd "$out" && pwd)

note() { printf '%s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

if [ -n "$build" ]; then
  log="$out/build.log"
  note "build: configuring $build (Release; full output in $log)"
  cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DTELMIR_TESTS=OFF > "$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "the configuration failed; see $log"; }
  note "build: compiling the programs, tools and library"
  cmake --build "$build" -j "$(nproc)" >> "$log" 2>&1 ||
    { tail -n 20 "$log" >&2; fail "the build failed; see $log"; }
  note "build: done"
fi
bin=$(cd "$bin_arg" && pwd)
for tool in mkscene img2png findbad rerow histogram nohead fcbedit rgbshow; do
  [ -x "$bin/$tool" ] || fail "$bin/$tool is missing (img2png and findbad need libpng)"
done
cd "$out"

# A program's session: its screen, with each scripted answer shown where it is typed.
session() {  # session TITLE PROGRAM < ANSWERS
  printf '\n==== %s: %s\n' "$2" "$1"
  python3 "$here/session.py" "$bin/$2"
}

note "demo folder: $out"
printf '\n==== the scene\n'
"$bin/mkscene" . | sed 's/^/mkscene: /'
"$bin/img2png" --rgb RED.IMG GREEN.IMG BLUE.IMG BEFORE.PNG
note "BEFORE.PNG: the three bands as they came, bad scanlines and all"

for band in RED GREEN BLUE; do
  printf '\n==== findbad: the bad scanline groups of %s.IMG\n' "$band"
  "$bin/findbad" "$band.IMG" --answers "fix-$band.txt" --output "$band.FIX" | tee "findbad-$band.txt"
  # findbad names its answer files in the order rerow is to read them.
  runs=$(sed -n 's/^rerow < \([^:]*\):.*/\1/p' "findbad-$band.txt")
  if [ -z "$runs" ]; then
    cp "$band.IMG" "$band.FIX"
    note "nothing to repair: $band.FIX is $band.IMG"
  fi
  for answers in $runs; do
    session "repair $band.IMG with findbad's answers from $answers" rerow < "$answers"
  done
done

session "statistics of the repaired red band" histogram <<'EOF'
RED.FIX
0,0,0
0,0,0
DEMO SCENE - RED BAND AFTER REPAIR
0 255
16
N
EOF
printf '\n---- the statistics in GRAYTABL.OUT\n'
# The lines of the block between its window and its chart.
tr -d '\r' < GRAYTABL.OUT | sed -n '/START LINE/,/GRAYL/p' | sed '/GRAYL/d;/^ *$/d'

session "the green band's scanlines without header" nohead <<'EOF'
GREEN.FIX
0,0,0
0,0,0
GREEN.RAW
EOF

session "record the band count in the blue header" fcbedit <<'EOF'
BLUE.FIX
13
3
0
EOF

printf '\n==== the result\n'
"$bin/img2png" --rgb RED.FIX GREEN.FIX BLUE.FIX AFTER.PNG
note "AFTER.PNG: the repaired bands; compare it with BEFORE.PNG"

names=$'RED.FIX\nGREEN.FIX\nBLUE.FIX'
note "rgbshow's posterised look is its 3-3-2 palette (256 colours); AFTER.PNG (img2png --rgb) is the full-colour picture"
if [ -z "${TELMIR_DISPLAY:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -t 0 ]; then
  export TELMIR_DISPLAY=window
  printf '\n==== rgbshow: the colour composite (press Enter in the window or here to close it)\n'
  printf '%s\n' "$names" | python3 "$here/session.py" --then-terminal "$bin/rgbshow"
else
  export TELMIR_DISPLAY="${TELMIR_DISPLAY:-snapshot:$out/COMPOSITE.PNG}"
  printf '%s\n\n' "$names" | session "the colour composite" rgbshow
fi

printf '\n==== files made in %s\n' "$out"
ls -l
printf '\nbefore:  %s/BEFORE.PNG\nafter:   %s/AFTER.PNG\nreport:  %s/GRAYTABL.OUT\nlog:     %s/TELMIR.LOG\n' \
  "$out" "$out" "$out" "$out"
case "$TELMIR_DISPLAY" in
  snapshot:*) printf 'picture: %s\n' "${TELMIR_DISPLAY#snapshot:}" ;;
esac
