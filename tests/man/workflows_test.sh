#!/usr/bin/env bash
# Runs the WORKFLOWS of telmir(7), and the typical jobs of the README's opening, exactly as written: every line
# there that starts with "$ " (roff escapes undone) is run, in order, in a folder holding the demo scene's bands
# RED.IMG, GREEN.IMG and BLUE.IMG, with the build's programs and tools on PATH. GDAL commands on a VRT run where
# gdal-bin is installed; the others need the build's GDAL driver, and run where GDAL loads it. Then checks what the
# commands promise.
# Usage: workflows_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$build/bin:$PATH"
fail() { echo "FAIL: $*"; exit 1; }

gdal=no driver=no
if command -v gdalinfo >/dev/null; then
  gdal=yes
  formats=$(GDAL_DRIVER_PATH=$build/gdalplugins gdalinfo --formats 2>/dev/null || true)
  case $formats in *"TELMIR -raster-"*) driver=yes ;; esac
fi

# run_workflows NAME: runs the commands of $work/NAME.commands in a new folder with the scene's bands, their
# output in $work/out, and checks what they promise.
run_workflows() {
  mkdir "$work/$1" && cd "$work/$1"
  : >"$work/out"
  mkscene . >/dev/null
  ran=0
  while IFS= read -r command; do
    case $command in
      *gdal*.vrt*) [ $gdal = yes ] || { echo "skip (no gdal-bin): $command"; continue; } ;;
      *gdalinfo* | *gdal_translate*)
        [ $driver = yes ] || { echo "skip (GDAL does not load this build's driver): $command"; continue; } ;;
    esac
    plugins=""
    [ $driver = no ] || plugins=$build/gdalplugins
    GDAL_DRIVER_PATH=$plugins bash -euo pipefail -c "$command" </dev/null >>"$work/out" 2>&1 ||
      { tail -20 "$work/out"; fail "$command"; }
    ran=$((ran + 1))
  done <"$work/$1.commands"

  # What the commands promise (a check for a command the list does not hold is left out).
  commands=$work/$1.commands
  promised() { grep -q -- "$1" "$commands"; }
  grep -q 'MEAN GRAY LEVEL' GRAYTABL.OUT || fail "no statistics in GRAYTABL.OUT"
  grep -q '"mean":' "$work/out" || fail "imgstat printed no JSON"
  grep -q 'NORMAL COMPLETION' "$work/out" || fail "rerow did not complete"
  ! promised 'findbad RED.FIX' || grep -qx '0 groups, 0 bad scanlines' "$work/out" || fail "RED.FIX still has bad lines"
  [ "$(stat -c %s GREEN.RAW)" -eq $((400 * 640)) ] || fail "GREEN.RAW is not 400 records of 640 bytes"
  grep -q '<LineOffset>640</LineOffset>' GREEN.RAW.vrt || fail "GREEN.RAW.vrt"
  imginfo --json BLUE.IMG | grep -q '"entry":13,[^}]*"value":3}' || fail "BLUE.IMG's FCB(13) is not 3"
  for f in screen.png scene.png scene.vrt TELMIR.LOG; do [ -s "$f" ] || fail "missing or empty: $f"; done
  ! promised grayshow || [ -s red.png ] || fail "grayshow wrote no red.png"
  if promised png2img; then
    cmp -s <(tail -c +641 RED.IMG) <(tail -c +641 PICTURE.R) || fail "PICTURE.R is not RED.IMG's pixels"
  fi
  [ $driver = no ] || [ -s red.tif ] || fail "red.tif missing"
  echo "$1: $ran workflow commands ran"
}

sed -n '/^\.SH WORKFLOWS$/,/^\.SH /p' "$src/man/telmir.7" | sed -n 's/^\$ //p' |
  sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$work/telmir.7.commands"
[ "$(wc -l <"$work/telmir.7.commands")" -ge 15 ] || { cat "$work/telmir.7.commands"; fail "telmir(7) lost its commands"; }
run_workflows telmir.7
# The README's opening shows the same jobs.
sed -n '/^The typical jobs/,/^`man 7 telmir`/p' "$src/README.md" | sed -n 's/^    \$ //p' >"$work/README.commands"
[ "$(wc -l <"$work/README.commands")" -ge 12 ] || { cat "$work/README.commands"; fail "the README lost its commands"; }
run_workflows README
