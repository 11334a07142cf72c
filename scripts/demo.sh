#!/usr/bin/env bash
# The suite's main job end to end, every program driven through its own
# dialogue by scripted answers, exactly as an operator would type them.
# Usage: scripts/demo.sh BIN_DIR [OUT_DIR]
# Leaves its files in a new folder under demo-out/ (never touches others).
set -euo pipefail

bin=$(cd "${1:?usage: demo.sh BIN_DIR [OUT_DIR]}" && pwd)
root=${2:-demo-out}
mkdir -p "$root"
out=$(mktemp -d "$root/run-$(date +%Y%m%d-%H%M%S)-XXXX")
out=$(cd "$out" && pwd)
cd "$out"

step() {  # step TITLE PROGRAM ANSWERS: show the answers, then the program's own screen
  local title=$1 program=$2 answers=$3
  printf '\n==== %s: %s\n' "$program" "$title"
  printf '%s' "$answers" | sed 's/^/  answer> /'
  printf -- '---- screen:\n'
  printf '%s' "$answers" | "$bin/$program" | tr -d '\r'
  printf '\n'
}

printf 'Demo folder: %s\n' "$out"
"$bin/mkscene" .

for band in RED GREEN BLUE; do
  step "repair the bad scanline groups of $band.IMG" rerow \
"$band.IMG
0,0,0
0,0,0
$band.FIX
2
3
101
202
303
"
done

step "statistics of the repaired red band" histogram \
"RED.FIX
0,0,0
0,0,0
DEMO SCENE - RED BAND AFTER REPAIR
0 255
16
N
"

step "the green band's scanlines without header" nohead \
"GREEN.FIX
0,0,0
0,0,0
GREEN.RAW
"

step "record the band count in the blue header" fcbedit \
"BLUE.FIX
13
3
0
"

if [ -z "${TELMIR_DISPLAY:-}" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export TELMIR_DISPLAY=window
    printf '\n(rgbshow opens a window: press Enter in it to close it)\n'
  else
    export TELMIR_DISPLAY="snapshot:$out/COMPOSITE.PNG"
  fi
fi
step "the colour composite" rgbshow \
"RED.FIX
GREEN.FIX
BLUE.FIX

"

printf '\n==== files made\n'
ls -l "$out"
printf '\nreport: %s/GRAYTABL.OUT\nlog:    %s/TELMIR.LOG\n' "$out" "$out"
case "$TELMIR_DISPLAY" in
  snapshot:*) printf 'picture: %s\n' "${TELMIR_DISPLAY#snapshot:}" ;;
esac
