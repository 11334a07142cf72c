#!/usr/bin/env bash
# Runs the demo with the snapshot screen and checks what it leaves behind.
# Usage: demo_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

TELMIR_DISPLAY="snapshot:$work/composite.png" "$src/scripts/demo.sh" "$bin" "$work/out" > "$work/demo.txt"
run=$(ls -d "$work"/out/run-*)
cd "$run"

for f in RED.FIX GREEN.FIX BLUE.FIX GRAYTABL.OUT TELMIR.LOG GREEN.RAW "$work/composite.png"; do
  [ -s "$f" ] || { echo "missing or empty: $f"; exit 1; }
done
grep -q 'NORMAL COMPLETION' "$work/demo.txt" || { echo "rerow did not complete"; exit 1; }
grep -q 'SCANLINES WRITTEN =         400' "$work/demo.txt" || { echo "nohead count missing"; exit 1; }
[ "$(stat -c %s GREEN.RAW)" -eq $((400 * 640)) ] || { echo "GREEN.RAW has the wrong length"; exit 1; }

# Scanline s (from 1) of a 640-byte-record image is record s + 1.
line() { od -An -v -tu1 -j $(($2 * 640)) -N 640 "$1" | tr -s ' ' '\n' | sed '/^$/d'; }
# Every pixel of scanline $2 lies between the pixels of scanlines $3 and $4.
between() {
  paste <(line "$1" "$3") <(line "$1" "$2") <(line "$1" "$4") |
    awk '{lo = $1 < $3 ? $1 : $3; hi = $1 < $3 ? $3 : $1; if ($2 < lo || $2 > hi) bad++} END {exit bad > 0}'
}
for band in RED GREEN BLUE; do
  for top in 101 202 303; do
    for s in "$top" $((top + 1)); do
      between "$band.FIX" "$s" $((top - 1)) $((top + 2)) || { echo "$band.FIX scanline $s not repaired"; exit 1; }
      # The check bites: the injected line itself is not between its neighbours.
      if between "$band.IMG" "$s" $((top - 1)) $((top + 2)); then echo "$band.IMG scanline $s was not bad"; exit 1; fi
    done
  done
done
# The blue header records the band count written by fcbedit (entry 13, bytes 48-51).
[ "$(od -An -tu4 -j 48 -N 4 BLUE.FIX | tr -d ' ')" = 3 ] || { echo "band count not in BLUE.FIX"; exit 1; }
echo "demo outputs complete"
