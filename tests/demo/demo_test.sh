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

for f in RED.FIX GREEN.FIX BLUE.FIX GRAYTABL.OUT TELMIR.LOG GREEN.RAW BEFORE.PNG AFTER.PNG "$work/composite.png"; do
  [ -s "$f" ] || { echo "missing or empty: $f"; exit 1; }
done
cmp -s BEFORE.PNG AFTER.PNG && { echo "AFTER.PNG equals BEFORE.PNG"; exit 1; }
grep -q 'NORMAL COMPLETION' "$work/demo.txt" || { echo "rerow did not complete"; exit 1; }

# findbad found exactly the groups the scene was made with, and its answers drove rerow.
read -r -a injected < <(sed -n 's/^mkscene: bad scanline groups of \([0-9]*\) at \(.*\)$/\1 \2/p' "$work/demo.txt")
[ "${#injected[@]}" -ge 2 ] || { echo "the scene's bad groups are not in the transcript"; exit 1; }
size=${injected[0]}
tops=("${injected[@]:1}")
for band in RED GREEN BLUE; do
  expected=$(printf '%s.IMG\n0,0,0\n0,0,0\n%s.FIX\n%s\n%s\n' "$band" "$band" "$size" "${#tops[@]}"
             printf '%s\n' "${tops[@]}")
  [ "$(cat "fix-$band.txt")" = "$expected" ] || { echo "fix-$band.txt is not the injected groups:"; cat "fix-$band.txt"; exit 1; }
  grep -q "^rerow < fix-$band.txt: " "$work/demo.txt" || { echo "findbad did not name fix-$band.txt"; exit 1; }
done

# The screens show each answer where it was typed, and the statistics of the report are printed.
tr -d '\r' < "$work/demo.txt" > "$work/plain.txt"
grep -qx 'DISKIO:ENTER INPUT FILENAME ' "$work/plain.txt" && grep -qx '> RED.IMG' "$work/plain.txt" ||
  { echo "the answers are not interleaved with the screen"; exit 1; }
grep -A1 -x 'DISKIO:ENTER INPUT FILENAME ' "$work/plain.txt" | grep -qx '> RED.FIX' ||
  { echo "histogram's input answer is not under its question"; exit 1; }
grep -qx 'OUTPUT FILENAME = > GREEN.RAW' "$work/plain.txt" || { echo "nohead's answer is not after its prompt"; exit 1; }
grep -q 'OUTPUT FILENAME = DISKIO' "$work/plain.txt" && { echo "a prompt and the next screen line run together"; exit 1; }
for stat in 'MEAN GRAY LEVEL' 'MODE:  GRAY LEVEL' 'VARIANCE' 'STANDARD DEVIATION'; do
  grep -q "$stat" "$work/plain.txt" || { echo "the statistics line with $stat is not printed"; exit 1; }
done
grep -q 'SCANLINES WRITTEN =         400' "$work/demo.txt" || { echo "nohead count missing"; exit 1; }
grep -q '3-3-2 palette.*img2png --rgb' "$work/demo.txt" || { echo "the demo does not say where the posterised look comes from"; exit 1; }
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
