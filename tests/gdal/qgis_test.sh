#!/usr/bin/env bash
# The GDAL driver TELMIR inside QGIS (qgis_process, headless): images read
# through QGIS's GDAL provider with their statistics and their place on the
# map (the sidecar's georeferencing, a band file of a set alone), and QGIS's
# own outputs named .img written in GDAL's built-in format, Float32 included.
# Run by make test-clients, not by ctest.
# Usage: qgis_test.sh BIN_DIR TESTS_DIR PLUGIN_DIR SOURCE_DIR
set -euo pipefail
BIN=$(cd "$1" && pwd) TESTS=$(cd "$2" && pwd) PLUGINS=$(cd "$3" && pwd) SRC=$(cd "$4" && pwd)
export GDAL_DRIVER_PATH=$PLUGINS CPL_DEBUG=OFF QT_QPA_PLATFORM=offscreen
export PATH="$BIN:$TESTS:$PATH"
PY=/usr/bin/python3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir -m 700 xdg home
export XDG_RUNTIME_DIR=$WORK/xdg HOME=$WORK/home
# Debian's wrapper passes --noversioncheck, which qgis_process itself refuses.
QP=qgis_process
[ -x /usr/bin/qgis_process.bin ] && QP=/usr/bin/qgis_process.bin

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# result ALGORITHM KEY ARGS...: the value of one result line of a run.
result() {
  local alg=$1 key=$2
  shift 2
  "$QP" run "$alg" "$@" 2>/dev/null | sed -n "s/^$key:\t//p"
}
driver_of() { { gdalinfo "$1" 2>/dev/null || true; } | sed -n 's/^Driver: \([^/]*\)\/.*/\1/p'; }

"$QP" list 2>/dev/null | grep -q 'native:rasterlayerstatistics' || { echo "qgis_process does not run" >&2; exit 1; }

# ---- Reading: QGIS's statistics are the pixels' own.
mkimage E8.IMG --bits 8 --pixels 130 --lines 7
mkimage S16.IMG --bits 16 --pixels 57 --lines 5 --pattern signed --reclen 150
for f in E8.IMG S16.IMG; do
  read -r min max mean <<<"$($PY "$SRC/tests/gdal/telmir_check.py" mean "$f")"
  got_mean=$(result native:rasterlayerstatistics MEAN --INPUT="$f" --BAND=1)
  got_min=$(result native:rasterlayerstatistics MIN --INPUT="$f" --BAND=1)
  got_max=$(result native:rasterlayerstatistics MAX --INPUT="$f" --BAND=1)
  [ "$got_min" = "$min" ] && [ "$got_max" = "$max" ] || fail "$f: QGIS extremes '$got_min' '$got_max', pixels $min $max"
  $PY -c "import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 1e-3)" "${got_mean:-nan}" "$mean" ||
    fail "$f: QGIS mean '$got_mean', pixels $mean"
done

# ---- Georeferencing kept by the copy is where QGIS places the image, for a
# one-band image and for a band file of a set opened alone.
$PY - <<'EOF'
from osgeo import gdal, osr
for name, bands in (("geo.tif", 1), ("geo3.tif", 3)):
    ds = gdal.GetDriverByName("GTiff").Create(name, 40, 30, bands, gdal.GDT_Byte)
    ds.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetSpatialRef(srs)
    for b in range(1, bands + 1):
        ds.GetRasterBand(b).Fill(40 * b)
    ds = None
EOF
gdal_translate -q -of TELMIR geo.tif GEO.IMG
gdal_translate -q -of TELMIR geo3.tif SET
want_extent='500000.0000000000000000,3999700.0000000000000000 : 500400.0000000000000000,4000000.0000000000000000'
for f in GEO.IMG SET.G; do
  extent=$(result native:rasterlayerproperties EXTENT --INPUT=$f --BAND=1)
  crs=$(result native:rasterlayerproperties CRS_AUTHID --INPUT=$f --BAND=1)
  [ "$extent" = "$want_extent" ] || fail "$f: QGIS extent '$extent'"
  [ "$crs" = EPSG:32633 ] || fail "$f: QGIS CRS '$crs'"
done
[ "$(result native:rasterlayerstatistics MEAN --INPUT=SET.G --BAND=1)" = 80 ] || fail "SET.G: QGIS mean"

# ---- QGIS's outputs named .img are GDAL's built-in format, Float32 included,
# and a re-run replaces its own output.
for run in 1 2; do
  "$QP" run native:createconstantrasterlayer --EXTENT='0,10,0,10 [EPSG:4326]' --TARGET_CRS=EPSG:4326 \
    --PIXEL_SIZE=1 --NUMBER=1.5 --OUTPUT_TYPE=5 --OUTPUT=const.img >/dev/null 2>&1 || fail "constant raster (run $run)"
  [ "$(driver_of const.img)" = HFA ] || fail "const.img written as '$(driver_of const.img)' (run $run)"
done
gdalinfo const.img | grep -q 'Type=Float32' || fail "const.img is not Float32"
"$QP" run native:cellstatistics --INPUT=E8.IMG --STATISTIC=0 --REFERENCE_LAYER=E8.IMG --OUTPUT=calc.img \
  >/dev/null 2>&1 || fail "cell statistics into calc.img"
[ "$(driver_of calc.img)" = HFA ] || fail "calc.img written as '$(driver_of calc.img)'"
[ -z "$(ls | grep -i -E '^(const|calc)\.img\.(R|G|B|[0-9]+)$')" ] || fail "band files next to QGIS's outputs"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "qgis_test: all checks passed"
