#!/usr/bin/env bash
# The GDAL driver TELMIR through GDAL's own programs: identification, reading,
# statistics, round trips through GTiff, writing byte for byte as the suite
# writes, three-band sources, update in place and the creation options.
# Usage: driver_test.sh BIN_DIR TESTS_DIR PLUGIN_DIR SOURCE_DIR
set -euo pipefail
BIN=$1 TESTS=$2 PLUGINS=$3 SRC=$4
export GDAL_DRIVER_PATH=$PLUGINS GDAL_PAM_ENABLED=NO CPL_DEBUG=OFF
export PATH="$BIN:$TESTS:$PATH"
PY=/usr/bin/python3  # the interpreter GDAL's Python bindings belong to
CHECK="$PY $SRC/tests/gdal/telmir_check.py"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
driver_of() { { gdalinfo "$1" 2>/dev/null || true; } | sed -n 's/^Driver: \([^/]*\)\/.*/\1/p'; }
checksum() { gdalinfo -checksum "$1" | sed -n 's/^ *Checksum=//p' | tr '\n' ' '; }

# ---- The driver is listed with its capabilities.
formats=$(gdalinfo --formats)
grep -q '^  TELMIR -raster- (rw+v): TELMIR image band file$' <<<"$formats" || fail "gdalinfo --formats: $(grep TELMIR <<<"$formats")"

# ---- Every image the golden cases make: identified as TELMIR exactly when the
# suite's programs can read it.
mkdir golden && cd golden
n=0
for setup in "$SRC"/tests/golden/cases/*/*/setup; do
  n=$((n + 1))
  mkdir "case$n" && (cd "case$n" && SRC=$SRC bash -e "$setup" >/dev/null 2>&1) || true
done
opened=0
while IFS= read -r -d '' f; do
  want=$($CHECK readable "$f" | cut -d' ' -f1)
  got=$(driver_of "$f")
  if [ "$want" = yes ]; then
    opened=$((opened + 1))
    [ "$got" = TELMIR ] || fail "golden image $f readable by the suite but opened as '${got}'"
  elif [ "$got" = TELMIR ]; then
    fail "golden image $f is not readable by the suite but was taken as TELMIR"
  fi
done < <(find . -type f -size +511c -print0)
[ "$opened" -gt 20 ] || fail "only $opened golden images were readable: the setups did not run?"
cd "$WORK"

# ---- Fixtures: 8-bit, 16-bit signed with records longer than the pixels, and
# records below 512 bytes (the header block runs into the scanline records).
mkimage E8.IMG --bits 8 --pixels 130 --lines 7
mkimage S16.IMG --bits 16 --pixels 57 --lines 5 --pattern signed --reclen 150
mkimage L100.IMG --bits 8 --pixels 100 --lines 3
for f in E8.IMG S16.IMG L100.IMG; do
  [ "$(driver_of $f)" = TELMIR ] || fail "$f not opened as TELMIR"
done

# gdalinfo -json: size, type and the header entries as metadata.
gdalinfo -json S16.IMG > s16.json
$PY - s16.json <<'EOF' || fail "gdalinfo -json S16.IMG"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["driverShortName"] == "TELMIR", d["driverShortName"]
assert d["size"] == [57, 5], d["size"]
assert d["bands"][0]["type"] == "Int16", d["bands"][0]["type"]
md = d["metadata"][""]
assert md["NAME"] == "S16.IMG" and md["RECORD_LENGTH"] == "150" and md["BITS_PER_PIXEL"] == "16", md
assert "FAILED_WRITE" not in md, md
EOF

# The pixels GDAL reads are the ones in the records (ENVI writes them raw, in
# the host's byte order).
for f in E8.IMG S16.IMG L100.IMG; do
  gdal_translate -q -of ENVI "$f" "$f.envi"
  $PY - "$f" "$f.envi" "$SRC" <<'EOF' || fail "pixels of $f as GDAL reads them"
import array, sys
sys.path.insert(0, sys.argv[3] + "/tests/gdal")
import telmir_check
rows = telmir_check.pixels(sys.argv[1])
bits = telmir_check.header(sys.argv[1])[24]
got = array.array("B" if bits == 8 else "h", open(sys.argv[2], "rb").read())
assert list(got) == [v for r in rows for v in r], "pixels differ"
EOF
done

# ---- gdalinfo -stats against histogram on the whole window (bounds: the
# pixels' extremes; histogram takes no negative bounds).
mkimage P16.IMG --bits 16 --pixels 61 --lines 6 --reclen 140
for f in E8.IMG P16.IMG; do
  read -r min max mean <<<"$($CHECK mean $f)"
  printf '%s\n0,0,0\n0,0,0\nSTATS\n%d %d\n1\nN\n' "$f" "$min" "$max" | histogram >/dev/null
  mean_hist=$(sed -n 's/.*MEAN GRAY LEVEL *\([-0-9.]*\).*/\1/p' GRAYTABL.OUT)
  stats=$(gdalinfo -stats $f | sed -n 's/^ *Minimum=\([-0-9.]*\), Maximum=\([-0-9.]*\), Mean=\([-0-9.]*\),.*/\1 \2 \3/p')
  read -r gmin gmax gmean <<<"$stats"
  [ "${gmin%.*}" = "$min" ] && [ "${gmax%.*}" = "$max" ] || fail "$f: gdalinfo -stats extremes $gmin $gmax, pixels $min $max"
  $PY -c "import sys; a,b,c=map(float,sys.argv[1:]); sys.exit(not (abs(a-c)<1e-3 and abs(round(a,1)-b)<0.051))" \
    "$gmean" "$mean_hist" "$mean" || fail "$f: means: gdalinfo $gmean, histogram $mean_hist, pixels $mean"
  rm -f GRAYTABL.OUT TELMIR.LOG
done

# ---- Round trips through GTiff: the same pixels (checksums), and for a file
# the suite wrote with L = the pixel bytes (at least 100), the same bytes.
for f in E8.IMG S16.IMG L100.IMG; do
  gdal_translate -q -of GTiff "$f" "$f.tif"
  mkdir -p back && gdal_translate -q -of TELMIR "$f.tif" "back/$f"
  [ "$(checksum "$f")" = "$(checksum "back/$f")" ] || fail "checksum of $f changed in the round trip"
  [ "$(checksum "$f.tif")" = "$(checksum "$f")" ] || fail "checksum of $f.tif differs from $f"
done
cmp -s E8.IMG back/E8.IMG || fail "E8.IMG written back differs from the suite's own file"
cmp -s L100.IMG back/L100.IMG || fail "L100.IMG written back differs from the suite's own file"

# ---- From a GTiff, byte for byte the file png2img writes for the same pixels,
# and histogram, rerow and nohead read it.
gdal_translate -q -of PNG E8.IMG pic.png
gdal_translate -q -of GTiff pic.png pic.tif
mkdir -p a b
png2img pic.png a/PIC.IMG
gdal_translate -q -of TELMIR pic.tif b/PIC.IMG
cmp a/PIC.IMG b/PIC.IMG || fail "gdal_translate -of TELMIR differs from png2img"
(cd b && printf 'PIC.IMG\n0,0,0\n0,0,0\nRAW.OUT\n' | nohead >/dev/null)
gdal_translate -q -of ENVI pic.tif pic.raw
cmp b/RAW.OUT pic.raw || fail "nohead's records of the written file differ from the pixels"
(cd b && printf 'PIC.IMG\n0,0,0\n0,0,0\nFIX.IMG\n1\n0\n' | rerow >/dev/null)
cmp <(tail -c +131 b/PIC.IMG) <(tail -c +131 b/FIX.IMG) || fail "rerow's copy of the written file differs"
(cd b && printf 'PIC.IMG\n0,0,0\n0,0,0\nT\n0 255\n1\nN\n' | histogram >/dev/null && grep -q 'NO. LINES   7' GRAYTABL.OUT) ||
  fail "histogram on the written file"

# ---- A three-band source: NAME.R, NAME.G and NAME.B, which rgbshow shows as
# the source's colours (the same picture as from png2img's bands).
$PY - <<'EOF'
import struct, zlib
w, h = 640, 400
def px(x, y):
    return (255, 0, 0) if x < 320 and y < 200 else (0, 255, 0) if y < 200 else (0, 0, 255) if x < 320 else (255, 255, 255)
raw = b"".join(b"\0" + bytes(c for x in range(w) for c in px(x, y)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open("rgb.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF
gdal_translate -q -of GTiff rgb.png rgb.tif
gdal_translate -q -of TELMIR rgb.tif b/RGB
png2img rgb.png a/RGB
for c in R G B; do
  cmp a/RGB.$c b/RGB.$c || fail "band $c of the three-band copy differs from png2img's"
done
[ ! -e b/RGB ] || fail "a file named RGB was written besides the bands"
for d in a b; do
  (cd $d && printf 'RGB.R\nRGB.G\nRGB.B\n\n' | TELMIR_DISPLAY=snapshot:shown.png rgbshow >/dev/null 2>&1) || true
done
cmp a/shown.png b/shown.png || fail "rgbshow shows the three-band copy differently"
$PY - b/shown.png <<'EOF' || fail "rgbshow's picture of the three-band copy is not the source's colours"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, chunks = 8, {}
while pos < len(data):
    n, t = struct.unpack(">I4s", data[pos:pos + 8])
    chunks.setdefault(t, b"")
    chunks[t] += data[pos + 8:pos + 8 + n]
    pos += 12 + n
w, h, depth, ctype = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
raw = zlib.decompress(chunks[b"IDAT"])
channels = {2: 3, 3: 1, 0: 1, 6: 4}[ctype]
stride = w * channels + 1
prev = bytearray(stride - 1)
rows = []
for y in range(h):
    f, line = raw[y * stride], bytearray(raw[y * stride + 1:(y + 1) * stride])
    for i in range(len(line)):
        a = line[i - channels] if i >= channels else 0
        b, c = prev[i], (prev[i - channels] if i >= channels else 0)
        p = a + b - c
        pred = {0: 0, 1: a, 2: b, 3: (a + b) // 2,
                4: a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c}[f]
        line[i] = (line[i] + pred) & 255
    rows.append(bytes(line))
    prev = line
pal = chunks.get(b"PLTE")
def rgb(x, y):
    r = rows[y]
    if ctype == 3:
        i = r[x]
        return tuple(pal[3 * i:3 * i + 3])
    return tuple(r[x * channels:x * channels + 3])
want = {(100, 100): (1, 0, 0), (500, 100): (0, 1, 0), (100, 300): (0, 0, 1), (500, 300): (1, 1, 1)}
for (x, y), on in want.items():
    got = rgb(x, y)
    assert all((v > 200) == bool(o) and (v < 60) == (not o) for v, o in zip(got, on)), (x, y, got)
EOF

# ---- Update in place: only the pixels written change; header entries only
# when set through the metadata.
cp E8.IMG U.IMG
$PY - <<'EOF' || fail "update in place"
from osgeo import gdal
gdal.UseExceptions()
ds = gdal.Open("U.IMG", gdal.GA_Update)
ds.GetRasterBand(1).WriteRaster(2, 3, 4, 1, bytes([7, 8, 9, 10]))
ds = None
ds = gdal.Open("U.IMG", gdal.GA_Update)
ds.SetMetadataItem("FIRST_PIXEL", "5")
ds.SetMetadataItem("NAME", "RENAMED")
ds = None
EOF
$PY - E8.IMG U.IMG <<'EOF' || fail "update in place changed other bytes"
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
assert len(a) == len(b)
diff = [i for i in range(len(a)) if a[i] != b[i]]
L = 130
# pixels 3 to 6 of scanline 4 (record 5), FIRST_PIXEL (bytes 12-15) and the name (28-43)
allowed = set(range(4 * L + 2, 4 * L + 6)) | set(range(12, 16)) | set(range(28, 44))
assert set(diff) <= allowed, sorted(set(diff) - allowed)
assert b[4 * L + 2:4 * L + 6] == bytes([7, 8, 9, 10])
assert b[12:16] == (5).to_bytes(4, "little") and b[28:44] == b"RENAMED         "
EOF
$PY - <<'EOF' || fail "a header entry that follows from the file was accepted"
from osgeo import gdal
gdal.PushErrorHandler("CPLQuietErrorHandler")
ds = gdal.Open("U.IMG", gdal.GA_Update)
assert ds.SetMetadataItem("RECORD_LENGTH", "99") != 0
ds = gdal.Open("U.IMG")
assert ds.SetMetadataItem("FIRST_PIXEL", "9") != 0
EOF

# ---- Create (gdal_create): the file the suite writes for the same pixels.
gdal_create -q -of TELMIR -outsize 130 7 -bands 1 -ot Byte -burn 7 b/C7.IMG
mkimage a/C7.IMG --bits 8 --pixels 130 --lines 7 --pattern const:7
cmp a/C7.IMG b/C7.IMG || fail "gdal_create -of TELMIR differs from the suite's file"

# ---- Types and values: refused unless PIXEL_BITS converts, never wrapped.
$PY - <<'EOF'
from osgeo import gdal
drv = gdal.GetDriverByName("GTiff")
for name, typ, values in (("u16ok.tif", gdal.GDT_UInt16, [0, 32767]), ("u16big.tif", gdal.GDT_UInt16, [0, 40000]),
                          ("f32.tif", gdal.GDT_Float32, [1.0, 2.0]), ("i16neg.tif", gdal.GDT_Int16, [-5, 3])):
    ds = drv.Create(name, 2, 1, 1, typ)
    import struct
    fmt = {gdal.GDT_UInt16: "<2H", gdal.GDT_Float32: "<2f", gdal.GDT_Int16: "<2h"}[typ]
    ds.GetRasterBand(1).WriteRaster(0, 0, 2, 1, struct.pack(fmt, *values))
    ds = None
EOF
expect_refused() {
  local out=$1 existed=no
  shift
  [ -e "$out" ] && existed=yes
  if gdal_translate -q -of TELMIR "$@" "$out" >stdout.txt 2>stderr.txt; then
    fail "gdal_translate $* was not refused"
  fi
  [ ! -s stdout.txt ] || fail "gdal_translate $*: the driver wrote to standard output"
  grep -q 'TELMIR' stderr.txt || fail "gdal_translate $*: no message from the driver: $(cat stderr.txt)"
  [ "$existed" = yes ] || [ ! -e "$out" ] || fail "gdal_translate $*: a partial $out was left"
}
expect_refused X1.IMG u16ok.tif
expect_refused X2.IMG f32.tif
expect_refused X3.IMG -co PIXEL_BITS=16 u16big.tif
expect_refused X4.IMG -co PIXEL_BITS=8 i16neg.tif
expect_refused X5.IMG -co PIXEL_BITS=12 u16ok.tif
# A file that is no image (nor anything GDAL recognises) is never replaced.
printf 'keep me\n' > NOTE.IMG
expect_refused NOTE.IMG E8.IMG.tif
[ "$(cat NOTE.IMG)" = "keep me" ] || fail "a text file was replaced by a copy"
gdal_translate -q -of TELMIR -co PIXEL_BITS=16 u16ok.tif OK16.IMG
gdal_translate -q -of TELMIR -co PIXEL_BITS=16 f32.tif F16.IMG
[ "$(gdalinfo OK16.IMG | grep -c 'Type=Int16')" = 1 ] || fail "PIXEL_BITS=16 did not give Int16"

# ---- Replace semantics inside GDAL: an image of the suite at the name is
# removed by GDAL (through this driver's Delete, sidecar included) and
# written anew; a band file of a set is not.
cp E8.IMG OLD.IMG && printf '<PAMDataset/>\n' > OLD.IMG.aux.xml
gdal_translate -q -of TELMIR L100.IMG OLD.IMG || fail "an image of the suite was not replaced"
[ ! -e OLD.IMG.aux.xml ] || fail "the sidecar of the replaced image was left"
[ "$(checksum OLD.IMG)" = "$(checksum L100.IMG)" ] || fail "the replaced image does not hold the new pixels"
gdal_translate -q -of TELMIR rgb.tif SET
cp SET.G SET.G.orig
if gdal_translate -q -of TELMIR E8.IMG SET.G 2>err.txt; then fail "a band file of a set was replaced"; fi
grep -q 'TELMIR: SET.G is a band file of the band set SET' err.txt || fail "no word on the band set: $(cat err.txt)"
cmp -s SET.G SET.G.orig || fail "a band file of a set was changed"
gdalmanage delete SET || fail "gdalmanage delete of a band set"
[ "$(ls SET.* 2>/dev/null | tr '\n' ' ')" = "SET.G.orig " ] || fail "gdalmanage delete left $(ls SET.*)"
gdalmanage delete -f TELMIR NOTE.IMG 2>err.txt || true  # (gdalmanage's status is 0 either way)
grep -q 'TELMIR: NOTE.IMG is not an image of the suite: never deleted' err.txt || fail "delete of a text file: $(cat err.txt)"
[ -e NOTE.IMG ] || fail "a text file was deleted"

# With APPEND_SUBDATASET=YES GDAL removes nothing first, and the driver writes over no file.
cp E8.IMG KEEP.IMG
if gdal_translate -q -of TELMIR -co APPEND_SUBDATASET=YES L100.IMG KEEP.IMG 2>err.txt; then fail "KEEP.IMG replaced"; fi
cmp -s KEEP.IMG E8.IMG || fail "an image was changed under APPEND_SUBDATASET=YES"
grep -q 'TELMIR: KEEP.IMG exists: the driver writes over no file' err.txt || fail "KEEP.IMG: $(cat err.txt)"

# ---- Nothing is left after a failed write, whatever step fails: here the
# file size limit (SIGXFSZ ignored, so the writes fail with EFBIG): at the
# creation itself (records of 2000 bytes: the first record passes the limit),
# at a scanline, and in the second band of a set.
mkimage WIDE.IMG --bits 8 --pixels 2000 --lines 3
(ulimit -f 1; trap '' XFSZ; gdal_translate -q -of TELMIR WIDE.IMG BIG.IMG 2>/dev/null) && fail "a write past the limit succeeded"
(ulimit -f 1; trap '' XFSZ; gdal_translate -q -of TELMIR E8.IMG.tif BIG.IMG 2>/dev/null) && fail "a write past the limit succeeded"
(ulimit -f 1; trap '' XFSZ; gdal_translate -q -of TELMIR rgb.tif BIG 2>/dev/null) && fail "a write past the limit succeeded"
[ -z "$(ls -a | grep -E '^BIG|^\.tmp')" ] || fail "a failed write left $(ls -a | grep -E '^BIG|^\.tmp')"

# ---- Records shorter than 100 bytes: the header block runs into scanline 1,
# so update (gdalwarp into the image) is refused and the file stays.
$PY - <<'EOF'
import struct
length, width, lines = 60, 50, 20
fcb = [0] * 128
fcb[0], fcb[1], fcb[2], fcb[11], fcb[22], fcb[23], fcb[24] = 8, width, lines, length, width, lines, 8
block = bytearray(struct.pack("<128i", *fcb))
block[28:44] = b"L60.IMG         "
open("L60.IMG", "wb").write(bytes(block) + bytes((lines + 1) * length - len(block)))
EOF
cp L60.IMG L60.orig
[ "$(driver_of L60.IMG)" = TELMIR ] || fail "L60.IMG not opened as TELMIR"
gdal_create -q -of GTiff -outsize 50 20 -bands 1 -ot Byte -burn 9 l60.tif
if gdalwarp -q -to SRC_METHOD=NO_GEOTRANSFORM -to DST_METHOD=NO_GEOTRANSFORM l60.tif L60.IMG 2>/dev/null; then fail "gdalwarp into an image of 60-byte records was not refused"; fi
cmp -s L60.IMG L60.orig || fail "gdalwarp changed an image of 60-byte records"
$PY - <<'EOF' || fail "update of an image of 60-byte records: no clear refusal"
from osgeo import gdal
gdal.UseExceptions()
try:
    gdal.Open("L60.IMG", gdal.GA_Update)
    raise SystemExit("opened for update")
except RuntimeError as e:
    assert "records of 60 bytes are shorter than the 100 bytes" in str(e) and "read-only" in str(e), str(e)
EOF

# ---- No takeover of .img: without -of, GDAL's own format, Float32 included.
gdal_translate -q f32.tif out.img || fail "gdal_translate f32.tif out.img"
[ "$(driver_of out.img)" = HFA ] || fail "out.img written as '$(driver_of out.img)'"
if gdalinfo --format TELMIR | grep -q 'Extension'; then fail "the driver declares an extension"; fi

# ---- Opened with the driver named, a refused file says which check failed.
head -c -1 E8.IMG > CUT.IMG
gdalinfo -if TELMIR CUT.IMG >/dev/null 2>err.txt && fail "a cut-short image was opened"
grep -q 'TELMIR: CUT.IMG: scanline 7 of 7 is missing: the file ends at byte 1039 of 1040' err.txt ||
  fail "no reason for the refusal: $(cat err.txt)"
gdalinfo CUT.IMG >/dev/null 2>err.txt && fail "a cut-short image was opened"
grep -q 'not recognized as a supported file format' err.txt || fail "without -if: $(cat err.txt)"

# ---- The failed-write mark: opened, with a warning.
mkimage FAILED.IMG --bits 8 --pixels 120 --lines 3 --fcb 1=-2
gdalinfo FAILED.IMG >failed.txt 2>failed.err || fail "FAILED.IMG did not open"
grep -q 'FAILED_WRITE=YES' failed.txt || fail "FAILED_WRITE not shown"
grep -q 'Warning.*FCB(1) is -2' failed.err || fail "no warning for the failed-write mark: $(cat failed.err)"

# ---- Files of other formats are left to their drivers.
gdal_translate -q -of JPEG E8.IMG pic.jpg
(cd b && printf 'PIC.IMG\n0,0,0\n0,0,0\nHEADLESS.RAW\n' | nohead >/dev/null)
for f in pic.png pic.tif pic.jpg pic.raw rgb.tif b/HEADLESS.RAW; do
  [ "$(driver_of "$f")" != TELMIR ] || fail "$f was taken as TELMIR"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "driver_test: all checks passed"
