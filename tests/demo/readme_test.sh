#!/usr/bin/env bash
# Runs the README's "Your own picture" walk-through exactly as written: every
# line of that section that starts with "$ " is run, in order, in an empty
# folder holding picture.png (the demo scene with its bad scanlines), with the
# build's programs and tools on PATH. Then checks what the walk-through
# promises: findbad's answers name the groups the picture was made with, the
# repaired bands have no bad scanlines left, before.png and after.png exist.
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
[ "$(wc -l < "$work/commands.sh")" -ge 8 ] || { echo "the walk-through lost its commands"; cat "$work/commands.sh"; exit 1; }
(cd "$work/walk" && bash -euo pipefail "$work/commands.sh") > "$work/walk.txt" 2>&1 || {
  echo "the walk-through failed:"; cat "$work/walk.txt"; exit 1; }

cd "$work/walk"
for f in before.png after.png picture.R.fix picture.G.fix picture.B.fix GRAYTABL.OUT TELMIR.LOG; do
  [ -s "$f" ] || { echo "missing or empty: $f"; exit 1; }
done
# findbad's answers for each band: the whole window, the injected group size, count and tops.
size=${injected[0]}
tops=("${injected[@]:1}")
for b in R G B; do
  expected=$(printf 'picture.%s\n0,0,0\n0,0,0\npicture.%s.fix\n%s\n%s\n' "$b" "$b" "$size" "${#tops[@]}"; printf '%s\n' "${tops[@]}")
  [ "$(cat "fix.$b")" = "$expected" ] || { echo "fix.$b is not the injected groups:"; cat "fix.$b"; exit 1; }
  findbad "picture.$b.fix" | grep -qx '0 groups, 0 bad scanlines' || { echo "picture.$b.fix still has bad scanlines"; exit 1; }
done
grep -q 'NORMAL COMPLETION' "$work/walk.txt" || { echo "rerow did not complete"; exit 1; }
grep -q 'MEAN GRAY LEVEL' GRAYTABL.OUT || { echo "no statistics in GRAYTABL.OUT"; exit 1; }
cmp -s before.png after.png && { echo "after.png equals before.png"; exit 1; }
echo "walk-through ran as written"
