#!/usr/bin/env bash
# Runs the README's "Your own picture" walk-through exactly as written: every
# line of that section that starts with "$ " is run, in order, in an empty
# folder holding picture.png (the demo scene with its bad scanlines), with the
# build's programs and tools on PATH. Then checks what the walk-through
# promises: findbad's report names the groups the picture was made with in
# all three bands and repairs them in its one run, the repaired bands have no
# bad scanlines left and no other file was made, before.png and after.png
# exist.
# Usage: readme_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1 bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH"

# The picture: the demo scene's three bands as one colour PNG.
mkdir "$work/scene" "$work/walk"
(cd "$work/scene" && mkscene . > injected.txt && img2png --rgb RED.IMG GREEN.IMG BLUE.IMG "$work/walk/picture.png")
read -r -a injected < <(sed -n 's/^bad scanline groups of \([0-9]*\) at \(.*\)$/\1 \2/p' "$work/scene/injected.txt")
[ "${#injected[@]}" -ge 2 ] || { echo "mkscene did not name its bad groups"; exit 1; }

# The commands as the README writes them.
sed -n '/^## Your own picture$/,/^## /p' "$src/README.md" | sed -n 's/^    \$ //p' > "$work/commands.sh"
[ "$(wc -l < "$work/commands.sh")" -ge 6 ] || { echo "the walk-through lost its commands"; cat "$work/commands.sh"; exit 1; }
(cd "$work/walk" && bash -euo pipefail "$work/commands.sh") > "$work/walk.txt" 2>&1 || {
  echo "the walk-through failed:"; cat "$work/walk.txt"; exit 1; }

cd "$work/walk"
for f in before.png after.png picture.R.fix picture.G.fix picture.B.fix GRAYTABL.OUT TELMIR.LOG; do
  [ -s "$f" ] || { echo "missing or empty: $f"; exit 1; }
done
# findbad's report: every injected group, in the three bands, and the three repaired images.
size=${injected[0]}
for top in "${injected[@]:1}"; do
  last=$((top + size - 1))
  grep -Eq "^ +[0-9]+ +$top +$last +$size +[0-9.]+  1,2,3  " "$work/walk.txt" ||
    { echo "findbad did not report the group at $top-$last in every band:"; cat "$work/walk.txt"; exit 1; }
done
for b in R G B; do
  grep -q "^picture.$b -> picture.$b.fix: " "$work/walk.txt" || { echo "findbad did not repair picture.$b"; exit 1; }
  findbad "picture.$b.fix" | grep -qx '0 groups, 0 bad scanlines' || { echo "picture.$b.fix still has bad scanlines"; exit 1; }
done
[ "$(ls | sort | tr '\n' ' ')" = "GRAYTABL.OUT TELMIR.LOG after.png before.png picture.B picture.B.fix picture.G picture.G.fix picture.R picture.R.fix picture.png " ] ||
  { echo "the walk-through left other files:"; ls; exit 1; }
grep -q 'MEAN GRAY LEVEL' GRAYTABL.OUT || { echo "no statistics in GRAYTABL.OUT"; exit 1; }
cmp -s before.png after.png && { echo "after.png equals before.png"; exit 1; }
echo "walk-through ran as written"
