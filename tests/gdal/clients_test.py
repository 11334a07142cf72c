"""The GDAL driver TELMIR through the Python clients users run: GDAL's own
bindings (osgeo.gdal) and rasterio. Reading against the file's bytes,
writing, update, sidecars, band sets, virtual files, replace semantics,
refusals and the creation options.

Usage: clients_test.py TESTS_DIR SOURCE_DIR   (GDAL_DRIVER_PATH set)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TESTS, SRC = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SRC, "tests", "gdal"))
import telmir_check  # noqa: E402
from osgeo import gdal, osr  # noqa: E402
import numpy  # noqa: E402
import rasterio  # noqa: E402
from rasterio.io import MemoryFile  # noqa: E402
from rasterio.errors import NotGeoreferencedWarning  # noqa: E402
from rasterio.windows import Window  # noqa: E402
import warnings  # noqa: E402

warnings.simplefilter("ignore", NotGeoreferencedWarning)

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "YES")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def mkimage(name, *args):
    subprocess.run([os.path.join(TESTS, "mkimage"), name] + list(args), check=True)


def read_bytes(name):
    if name.startswith("/vsi"):
        f = gdal.VSIFOpenL(name, "rb")
        gdal.VSIFSeekL(f, 0, 2)
        size = gdal.VSIFTellL(f)
        gdal.VSIFSeekL(f, 0, 0)
        data = gdal.VSIFReadL(1, size, f)
        gdal.VSIFCloseL(f)
        return data
    with open(name, "rb") as f:
        return f.read()


def refused(call, *expected):
    """The error text of a call that must fail, checked to hold `expected`."""
    try:
        call()
    except Exception as e:  # GDAL's RuntimeError, rasterio's errors
        text = str(e)
        for want in expected:
            check(want in text, "the refusal %r lacks %r" % (text, want))
        return text
    check(False, "not refused: expected %r" % (expected,))
    return ""


def georeferenced(name, bands=1, dtype=gdal.GDT_Byte, nodata=None):
    ds = gdal.GetDriverByName("GTiff").Create(name, 40, 30, bands, dtype)
    ds.SetGeoTransform((500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetSpatialRef(srs)
    for b in range(1, bands + 1):
        band = ds.GetRasterBand(b)
        band.WriteArray(numpy.fromfunction(lambda y, x: (x + 7 * y + 50 * b) % 256, (30, 40)).astype("uint8"))
        if nodata is not None:
            band.SetNoDataValue(nodata)
    if bands == 3:
        for b, ci in zip((1, 2, 3), (gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand)):
            ds.GetRasterBand(b).SetColorInterpretation(ci)
    ds = None


telmir = gdal.GetDriverByName("TELMIR")
work = tempfile.mkdtemp()
os.chdir(work)

# ---- Reading: windows through both clients against the records' bytes.
mkimage("E8.IMG", "--bits", "8", "--pixels", "130", "--lines", "7")
mkimage("S16.IMG", "--bits", "16", "--pixels", "57", "--lines", "5", "--pattern", "signed", "--reclen", "150")
for name in ("E8.IMG", "S16.IMG"):
    rows = numpy.array(telmir_check.pixels(name))
    ds = gdal.Open(name)
    check(ds.GetDriver().ShortName == "TELMIR", name + ": driver")
    got = ds.GetRasterBand(1).ReadAsArray(3, 1, 20, 3)
    check((got == rows[1:4, 3:23]).all(), name + ": gdal window")
    with rasterio.open(name) as r:
        check(r.driver == "TELMIR", name + ": rasterio driver")
        win = r.read(1, window=Window(5, 2, 17, 3))
        check((win == rows[2:5, 5:22]).all(), name + ": rasterio window")
        check(r.tags()["NAME"] == name, name + ": rasterio tags %r" % r.tags())
        check(r.dtypes[0] == ("uint8" if name == "E8.IMG" else "int16"), name + ": rasterio dtype")

# ---- Writing and update through rasterio: the bytes the suite writes, and
# only the pixels written change.
with rasterio.open("RW.IMG", "w", driver="TELMIR", width=130, height=7, count=1, dtype="uint8") as dst:
    dst.write(numpy.full((7, 130), 7, dtype="uint8"), 1)
mkimage("C7.IMG", "--bits", "8", "--pixels", "130", "--lines", "7", "--pattern", "const:7", "--name", "RW.IMG")
check(read_bytes("RW.IMG") == read_bytes("C7.IMG"), "rasterio 'w': not the suite's bytes")
before = read_bytes("RW.IMG")
with rasterio.open("RW.IMG", "r+") as dst:
    dst.write(numpy.array([[1, 2, 3]], dtype="uint8"), 1, window=Window(10, 4, 3, 1))
after = read_bytes("RW.IMG")
diff = [i for i in range(len(after)) if after[i] != before[i]]
check(diff == [5 * 130 + 10, 5 * 130 + 11, 5 * 130 + 12], "rasterio r+: bytes changed %r" % diff[:10])

# ---- Item 2: georeferencing, SRS, nodata and colour interpretation in each
# band file's own sidecar, on CreateCopy and on Create.
georeferenced("geo.tif", nodata=3)
telmir.CreateCopy("GEO.IMG", gdal.Open("geo.tif"))  # (closed as it is dropped)
ds = gdal.Open("GEO.IMG")
check(ds.GetGeoTransform() == (500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0), "CreateCopy: geotransform")
check(ds.GetSpatialRef() is not None and ds.GetSpatialRef().GetAuthorityCode(None) == "32633", "CreateCopy: SRS")
check(ds.GetRasterBand(1).GetNoDataValue() == 3, "CreateCopy: nodata")
check(sorted(ds.GetFileList()) == ["GEO.IMG", "GEO.IMG.aux.xml"], "GetFileList %r" % ds.GetFileList())
ds = None
georeferenced("geo3.tif", bands=3, nodata=0)
telmir.CreateCopy("G3", gdal.Open("geo3.tif"))  # (closed as it is dropped)
check(not os.path.exists("G3.aux.xml"), "a sidecar next to the bare name of a set")
for c, ci in (("R", gdal.GCI_RedBand), ("G", gdal.GCI_GreenBand), ("B", gdal.GCI_BlueBand)):
    one = gdal.Open("G3." + c)
    check(one.GetGeoTransform()[0] == 500000.0, "G3.%s alone: geotransform" % c)
    check(one.GetRasterBand(1).GetColorInterpretation() == ci, "G3.%s alone: colour" % c)
    check(one.GetRasterBand(1).GetNoDataValue() == 0, "G3.%s alone: nodata" % c)
ds = telmir.Create("W", 40, 30, 3, gdal.GDT_Byte)
ds.SetGeoTransform((10.0, 1.0, 0.0, 20.0, 0.0, -1.0))
ds.GetRasterBand(2).SetNoDataValue(9)
ds = None
check(not os.path.exists("W.aux.xml") and all(os.path.exists("W.%s.aux.xml" % c) for c in "RGB"),
      "Create of three bands: sidecars %r" % sorted(f for f in os.listdir(".") if f.startswith("W")))
green, red = gdal.Open("W.G"), gdal.Open("W.R")  # (a band is valid while its dataset is held)
check(green.GetRasterBand(1).GetNoDataValue() == 9, "W.G alone: the nodata set through the set")
check(red.GetRasterBand(1).GetNoDataValue() is None, "W.R alone: another band's nodata")
green = red = None
with rasterio.open("GEO.IMG") as r:
    check(r.crs is not None and r.crs.to_epsg() == 32633 and r.transform.c == 500000.0, "rasterio: georeferencing")
    check(r.nodata == 3, "rasterio: nodata")

# ---- Item 3: the header wins over the sidecar; header entries never go into it.
gdal.Info("GEO.IMG", stats=True)
side = open("GEO.IMG.aux.xml").read()
check("STATISTICS_MEAN" in side, "statistics not kept")
for key in ("NAME", "BANDS", "FIRST_PIXEL", "RECORD_LENGTH", "BITS_PER_PIXEL"):
    check('key="%s"' % key not in side, "the sidecar holds the header entry " + key)
gdal.Translate("EDIT.IMG", "E8.IMG", format="TELMIR")
ds = gdal.Open("EDIT.IMG", gdal.GA_Update)
ds.SetGeoTransform((0.0, 2.0, 0.0, 0.0, 0.0, -2.0))
ds.SetMetadataItem("FIRST_PIXEL", "5")
ds = None
check('key="FIRST_PIXEL"' not in open("EDIT.IMG.aux.xml").read(), "an updated header entry went into the sidecar")
with open("EDIT.IMG", "r+b") as f:  # an edit of the header by another program
    f.seek(28)
    f.write(b"FROMHEADER      ")
    f.seek(12)
    f.write(struct.pack("<i", 9))
with open("EDIT.IMG.aux.xml", "w") as f:  # a stale sidecar of an older driver
    f.write('<PAMDataset><Metadata><MDI key="NAME">STALE</MDI><MDI key="OTHER">kept</MDI></Metadata></PAMDataset>')
ds = gdal.Open("EDIT.IMG")
md = ds.GetMetadata()
check(md.get("NAME") == "FROMHEADER" and ds.GetMetadataItem("NAME") == "FROMHEADER", "header name: %r" % md)
check(md.get("FIRST_PIXEL") == "9" and md.get("OTHER") == "kept", "metadata %r" % md)
ds = None

# ---- Item 4: band sets as one dataset; update writes each band into its own file.
ds = gdal.Open("G3")
check(ds.RasterCount == 3 and ds.GetDriver().ShortName == "TELMIR", "G3 as one dataset")
check([ds.GetRasterBand(b).GetColorInterpretation() for b in (1, 2, 3)] ==
      [gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand], "G3 colours")
check(ds.GetFileList() == ["G3.R", "G3.R.aux.xml", "G3.G", "G3.G.aux.xml", "G3.B", "G3.B.aux.xml"],
      "G3 GetFileList %r" % ds.GetFileList())
src = gdal.Open("geo3.tif")
for b in (1, 2, 3):
    check((ds.GetRasterBand(b).ReadAsArray() == src.GetRasterBand(b).ReadAsArray()).all(), "G3 band %d" % b)
ds = None
for bands in (2, 4):
    mem = gdal.GetDriverByName("MEM").Create("", 120, 4, bands, gdal.GDT_Int16)
    for b in range(1, bands + 1):
        mem.GetRasterBand(b).Fill(-100 * b)
    telmir.CreateCopy("N%d" % bands, mem)  # (closed as it is dropped)
    ds = gdal.Open("N%d" % bands)
    check(ds.RasterCount == bands and ds.GetFileList() == ["N%d.%d" % (bands, b) for b in range(1, bands + 1)],
          "numbered set of %d: %r" % (bands, ds.GetFileList()))
    check(ds.GetRasterBand(bands).ReadAsArray()[0, 0] == -100 * bands, "numbered set: the last band")
    ds = None
shutil.copy("G3.R", "U.R"), shutil.copy("G3.G", "U.G"), shutil.copy("G3.B", "U.B")
olds = {c: read_bytes("U." + c) for c in "RGB"}
with rasterio.open("U", "r+") as r:
    check(r.count == 3, "rasterio: U as one dataset")
    for b in (1, 2, 3):
        r.write(numpy.array([[200 + b]], dtype="uint8"), b, window=Window(4, 2, 1, 1))
for b, c in enumerate("RGB", start=1):
    new = read_bytes("U." + c)
    diff = [i for i in range(len(new)) if new[i] != olds[c][i]]
    check(diff == [3 * 100 + 4] and new[3 * 100 + 4] == 200 + b, "update of U.%s: %r" % (c, diff))
for c, width in (("R", "40"), ("G", "41"), ("B", "40")):
    mkimage("BAD." + c, "--bits", "8", "--pixels", width, "--lines", "30", "--reclen", "100")
refused(lambda: gdal.Open("BAD"), "TELMIR: BAD.G has 41 x 30 pixels of 8 bits, BAD.R 40 x 30 pixels of 8 bits")

# ---- Item 5: virtual files for writing: the same bytes, the same refusals.
for name, args in (("V57", ("--pixels", "57", "--lines", "3", "--reclen", "100")), ("V130", ("--pixels", "130", "--lines", "7")),
                   ("V640", ("--pixels", "640", "--lines", "2"))):
    mkimage(name + ".IMG", "--bits", "8", *args)
    gdal.Translate("/vsimem/out/" + name + ".IMG", name + ".IMG", format="TELMIR")
    gdal.Translate("local_" + name + ".IMG", name + ".IMG", format="TELMIR", creationOptions=["NAME=" + name + ".IMG"])
    check(read_bytes("/vsimem/out/" + name + ".IMG") == read_bytes("local_" + name + ".IMG"),
          name + ": /vsimem/ bytes differ from the local file's")
telmir.CreateCopy("/vsimem/out/S3", gdal.Open("geo3.tif"))  # (closed as it is dropped)
telmir.CreateCopy("S3", gdal.Open("geo3.tif"))  # (closed as it is dropped)
for c in "RGB":
    check(read_bytes("/vsimem/out/S3." + c) == read_bytes("S3." + c), "/vsimem/ band %s" % c)
    check(read_bytes("/vsimem/out/S3.%s.aux.xml" % c) == read_bytes("S3.%s.aux.xml" % c), "/vsimem/ sidecar %s" % c)
check(gdal.Open("/vsimem/out/S3").RasterCount == 3, "/vsimem/ set reopened")
ds = telmir.Create("/vsimem/out/C.IMG", 130, 7, 1, gdal.GDT_Byte)
ds.GetRasterBand(1).Fill(7)
ds = None
mkimage("C.IMG", "--bits", "8", "--pixels", "130", "--lines", "7", "--pattern", "const:7")
check(read_bytes("/vsimem/out/C.IMG") == read_bytes("C.IMG"), "Create on /vsimem/: not the suite's bytes")
gdal.FileFromMemBuffer("/vsimem/out/NOTE.IMG", b"keep me\n")
refused(lambda: telmir.CreateCopy("/vsimem/out/NOTE.IMG", gdal.Open("E8.IMG")), "the driver writes over no file")
check(read_bytes("/vsimem/out/NOTE.IMG") == b"keep me\n", "a virtual text file was replaced")
f32 = gdal.GetDriverByName("MEM").Create("", 4, 2, 1, gdal.GDT_Float32)
refused(lambda: telmir.CreateCopy("/vsimem/out/F.IMG", f32), "not Float32")
check(gdal.VSIStatL("/vsimem/out/F.IMG") is None, "a refused virtual write left a file")
with MemoryFile() as memfile:
    with memfile.open(driver="TELMIR", width=130, height=7, count=1, dtype="uint8") as dst:
        dst.write(numpy.full((7, 130), 7, dtype="uint8"), 1)
    data = memfile.read()
    stored = os.path.basename(memfile.name)[:12].ljust(16).encode()
    check(data[28:44] == stored, "rasterio MemoryFile: the name %r" % data[28:44])
    check(data[:28] + data[44:] == (lambda c: c[:28] + c[44:])(read_bytes("C7.IMG")),
          "rasterio MemoryFile: not the suite's bytes")

# ---- Item 6: replace semantics: an image of the suite is replaced with its
# sidecar; anything else is never removed or overwritten.
with rasterio.open("GEO.IMG", "w", driver="TELMIR", width=130, height=7, count=1, dtype="uint8") as dst:
    dst.write(numpy.full((7, 130), 7, dtype="uint8"), 1)
check(not os.path.exists("GEO.IMG.aux.xml"), "the replaced image's sidecar was left")
check(gdal.Open("GEO.IMG").RasterXSize == 130, "rasterio 'w' did not replace an image of the suite")
with open("TEXT.IMG", "w") as f:
    f.write("keep me\n")
refused(lambda: rasterio.open("TEXT.IMG", "w", driver="TELMIR", width=130, height=7, count=1, dtype="uint8"),
        "the driver writes over no file")
check(open("TEXT.IMG").read() == "keep me\n", "a text file was replaced")

# ---- Item 7: opened with the driver named, the failed check is named.
with open("CUT.IMG", "wb") as f:
    f.write(read_bytes("E8.IMG")[:-1])
refused(lambda: gdal.OpenEx("CUT.IMG", allowed_drivers=["TELMIR"]),
        "TELMIR: CUT.IMG: scanline 7 of 7 is missing: the file ends at byte 1039 of 1040")
with open("B25.IMG", "wb") as f:
    f.write(read_bytes("E8.IMG")[:96] + struct.pack("<i", 12) + read_bytes("E8.IMG")[100:])
refused(lambda: gdal.OpenEx("B25.IMG", allowed_drivers=["TELMIR"]), "FCB(25) = 12: the pixel size is neither")
refused(lambda: gdal.Open("CUT.IMG"), "not recognized as a supported file format")

# ---- Item 8: the header's creation options; a palette kept in the sidecar.
mem = gdal.GetDriverByName("MEM").Create("", 120, 3, 1, gdal.GDT_Byte)
table = gdal.ColorTable()
for i in range(4):
    table.SetColorEntry(i, (60 * i, 255 - 60 * i, 10, 255))
mem.GetRasterBand(1).SetColorTable(table)
mem.GetRasterBand(1).SetColorInterpretation(gdal.GCI_PaletteIndex)
telmir.CreateCopy("PAL.IMG", mem, options=["NAME=Scene 12 (red)", "BANDS=3"])  # (closed as it is dropped)
head = read_bytes("PAL.IMG")
check(head[28:44] == b"Scene 12 (red)  " and struct.unpack("<i", head[48:52])[0] == 3, "NAME and BANDS in the header")
ds = gdal.Open("PAL.IMG")
ct = ds.GetRasterBand(1).GetColorTable()
check(ct is not None and ct.GetCount() >= 4 and ct.GetColorEntry(2) == (120, 135, 10, 255), "palette kept")
check(ds.GetRasterBand(1).GetColorInterpretation() == gdal.GCI_PaletteIndex, "palette interpretation kept")
check(ds.GetMetadataItem("NAME") == "Scene 12 (red)" and ds.GetMetadataItem("BANDS") == "3", "NAME and BANDS shown")
ds = telmir.Create("/vsimem/out/NB", 120, 3, 3, gdal.GDT_Byte, options=["NAME=ALL", "BANDS=3"])
ds = None
for c in "RGB":
    check(read_bytes("/vsimem/out/NB." + c)[28:52] == b"ALL             " + struct.pack("<ii", 120, 3),
          "Create's NAME and BANDS in NB.%s" % c)
for bad, want in (("NAME=seventeen characters", "16 characters"), ("NAME=caf\u00e9", "printable ASCII"),
                  ("BANDS=-1", "0 to 2147483647"), ("BANDS=x", "0 to 2147483647")):
    refused(lambda: telmir.CreateCopy("OPT.IMG", gdal.Open("E8.IMG"), options=[bad]), want)
    check(not os.path.exists("OPT.IMG"), "a refused option left OPT.IMG")

shutil.rmtree(work)
if failures:
    print("%d failure(s)" % len(failures), file=sys.stderr)
    sys.exit(1)
print("clients_test: all checks passed")
