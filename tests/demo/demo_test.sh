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

for f in RED.fix GREEN.fix BLUE.fix GRAYTABL.OUT TELMIR.LOG GREEN.RAW BEFORE.PNG AFTER.PNG "$work/composite.png"; do
  [ -s "$f" ] || { echo "missing or empty: $f"; exit 1; }
done
cmp -s BEFORE.PNG AFTER.PNG && { echo "AFTER.PNG equals BEFORE.PNG"; exit 1; }
grep -q 'NORMAL COMPLETION' "$work/demo.txt" || { echo "rerow did not complete"; exit 1; }
grep -q 'are the same bytes' "$work/demo.txt" || { echo "rerow's and findbad's interpolations were not compared"; exit 1; }

# findbad found every group the picture was damaged with, in the bands it was
# damaged in, and repaired all of them in its one run.
sed -n 's/^mkdamage: \([a-z]*\) at \([0-9]*\)-\([0-9]*\) in \([RGB]*\)$/\1 \2 \3 \4/p' "$work/demo.txt" > "$work/injected.txt"
[ "$(wc -l < "$work/injected.txt")" -eq 7 ] || { echo "the picture's damage is not in the transcript"; exit 1; }
while read -r kind first last bands; do
  want=$(echo "$bands" | sed 's/R/1,/; s/G/2,/; s/B/3,/; s/,$//')
  awk -v f="$first" -v l="$last" -v b="$want" -v k="$kind" '$2 == f && $3 == l && $6 ~ ("^" b) && $7 == k { found = 1 }
    END { exit !found }' findbad.txt || { echo "findbad did not report $kind at $first-$last in $bands:"; cat findbad.txt; exit 1; }
done < "$work/injected.txt"
for band in RED GREEN BLUE; do
  grep -q "^$band -> $band.fix: " findbad.txt || { echo "findbad did not repair $band"; exit 1; }
done
# Each damaged band's lines are much nearer the picture as it was after the repair than before it.
python3 - "$work/injected.txt" <<'PY' || exit 1
import sys
names = {"R": ("RED", "EARTH.R"), "G": ("GREEN", "EARTH.G"), "B": ("BLUE", "EARTH.B")}
def line(path, s):
    with open(path, "rb") as f:
        f.seek(s * 640)
        return f.read(640)
for row in open(sys.argv[1]):
    kind, first, last, bands = row.split()
    for b in bands:
        band, clean = names[b]
        for s in range(int(first), int(last) + 1):
            truth = line(clean, s)
            before = sum(abs(x - y) for x, y in zip(line(band, s), truth))
            after = sum(abs(x - y) for x, y in zip(line(band + ".fix", s), truth))
            if not after < before / 2:
                sys.exit(f"{band}.fix scanline {s} ({kind}) not repaired: {after / 640:.1f} DN off, {before / 640:.1f} before")
PY

# The screens show each answer where it was typed, and the statistics of the report are printed.
tr -d '\r' < "$work/demo.txt" > "$work/plain.txt"
grep -qx 'DISKIO:ENTER INPUT FILENAME ' "$work/plain.txt" && grep -qx '> RED' "$work/plain.txt" ||
  { echo "the answers are not interleaved with the screen"; exit 1; }
grep -A1 -x 'DISKIO:ENTER INPUT FILENAME ' "$work/plain.txt" | grep -qx '> RED.fix' ||
  { echo "histogram's input answer is not under its question"; exit 1; }
grep -qx 'OUTPUT FILENAME = > GREEN.RAW' "$work/plain.txt" || { echo "nohead's answer is not after its prompt"; exit 1; }
grep -q 'OUTPUT FILENAME = DISKIO' "$work/plain.txt" && { echo "a prompt and the next screen line run together"; exit 1; }
for stat in 'MEAN GRAY LEVEL' 'MODE:  GRAY LEVEL' 'VARIANCE' 'STANDARD DEVIATION'; do
  grep -q "$stat" "$work/plain.txt" || { echo "the statistics line with $stat is not printed"; exit 1; }
done
grep -q 'SCANLINES WRITTEN =         400' "$work/demo.txt" || { echo "nohead count missing"; exit 1; }
grep -q '3-3-2 palette.*img2png --rgb' "$work/demo.txt" || { echo "the demo does not say where the posterised look comes from"; exit 1; }
[ "$(stat -c %s GREEN.RAW)" -eq $((400 * 640)) ] || { echo "GREEN.RAW has the wrong length"; exit 1; }

# The blue header records the band count written by fcbedit (entry 13, bytes 48-51).
[ "$(od -An -tu4 -j 48 -N 4 BLUE.fix | tr -d ' ')" = 3 ] || { echo "band count not in BLUE.fix"; exit 1; }
echo "demo outputs complete"
