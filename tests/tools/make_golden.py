#!/usr/bin/env python3
"""Writes the golden cases of the companion tools into
tests/golden/cases/{imginfo,mkvrt,findbad,png2img}/.

The expected bytes are composed here by hand from the tools' stated
output (their --help texts and docs/tools.md), not taken from the programs:

- imginfo: the file name and ":", then per header line two blanks, the
  editor's label, the value right-aligned in 11 columns (entries 8 to 11: the
  16 name characters) and the editor's description; then
  "  file length N bytes, expected M" and one line per finding,
  "  error: REASON" or "  warning: REASON"; each error again on standard error
  as "imginfo: FILE: REASON"; a blank line between files.
- mkvrt: the VRT text with one VRTRawRasterBand per band.
- findbad: the heading line, the group table, the totals, one line per
  answer file, and the answer files themselves.

The fixture headers are the ones mkimage documents: FCB(1) = bits, FCB(2) = P,
FCB(3) = N, FCB(12) = L, FCB(14) = N + 2, FCB(20) = 14, FCB(21) = 1,
FCB(23) = P, FCB(24) = N, FCB(25) = bits, the name blank-filled to 16, then
the --fcb settings.

Run it again after changing a case here; review the diff of the case folders.
"""

import os
import shutil
import stat
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden", "cases")

LABELS = [
    (1, "FCB(1)  = ", "    -PIXEL SIZE: 0 BITS = INPUT,8 OR 16 BIT OUTPUT"),
    (2, "FCB(2)  = ", "    -NO. PIXELS PER SCANLINE"),
    (3, "FCB(3)  = ", "    -NO. SCANLINES PER FILE"),
    (4, "FCB(4)  = ", "    -FIRST PIXEL TO READ"),
    (5, "FCB(5)  = ", "    -FIRST SCANLINE TO READ"),
    (6, "FCB(6)  = ", "    -NO. PIXELS TO SKIP"),
    (7, "FCB(7)  = ", "    -NO. SCANLINES TO SKIP"),
    (8, "FCB(8)-FCB(11) = ", "    -FILENAME"),
    (12, "FCB(12) = ", "    -RECORD LENGTH - BYTES"),
    (13, "FCB(13) = ", "    -NO. OF BANDS  (CHANNELS)"),
    (14, "FCB(14) = ", "    -CURRENT RECORD NO."),
    (15, "FCB(15) = ", "    -NO. PIXELS IN WINDOW"),
    (16, "FCB(16) = ", "    -NO. SCANLINES IN WINDOW"),
    (17, "FCB(17) = ", "    -DISKIO PROMPT(0=STANDARD)"),
    (18, "FCB(18) = ", "    -1ST PHYSICAL RECORD NO."),
    (19, "FCB(19) = ", "    -PHYS. REC. INCREMENT/LINE"),
    (20, "FCB(20) = ", "    -"),
    (21, "FCB(21) = ", "    -(0=INPUT, 1=OUTPUT)"),
    (22, "FCB(22) = ", "    -"),
    (23, "FCB(23) = ", "    -NO. PIXELS PER SCANLINE"),
    (24, "FCB(24) = ", "    -NO. SCANLINES PER FILE"),
    (25, "FCB(25) = ", "    -BITS/PIXEL (8 OR 16)"),
]


def header(name, bits, pixels, lines, reclen=None, fcb=None):
    """The entries mkimage stores."""
    e = {n: 0 for n in range(1, 26)}
    e.update({1: bits, 2: pixels, 3: lines, 12: reclen or pixels * bits // 8, 14: lines + 2, 20: 14, 21: 1,
              23: pixels, 24: lines, 25: bits})
    e.update(fcb or {})
    e[8] = name[:16].ljust(16)
    return e


def table(path, e, size, expected, findings):
    out = path + ":\n"
    for n, label, description in LABELS:
        value = e[8] if n == 8 else "%11d" % e[n]
        out += "  " + label + value + description + "\n"
    out += "  file length %d bytes, expected %d\n" % (size, expected)
    for severity, reason in findings:
        out += "  %s: %s\n" % (severity, reason)
    return out


def w640(e):
    return "FCB(23) width is %d, not 640: rgbshow and grayshow show 640 pixels per scanline" % e[23]


def l640(e):
    return "FCB(12) record length is %d, not 640: rgbshow and grayshow step through 640-byte records" % e[12]


def case(program, name, cmd, setup=None, stdout="", stderr=None, status=0, files=None, check=None, absent=None):
    folder = os.path.join(ROOT, program, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "expect"))

    def put(rel, data, executable=False):
        p = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)
        if executable:
            os.chmod(p, os.stat(p).st_mode | stat.S_IXUSR)

    put("cmd", cmd + "\n")
    if setup:
        put("setup", "#!/usr/bin/env bash\n" + setup, True)
    if check:
        put("check", "#!/usr/bin/env bash\n" + check, True)
    put("expect/stdout", stdout)
    if stderr is not None:
        put("expect/stderr", stderr)
    if status:
        put("expect/status", "%d\n" % status)
    for fname, data in (files or {}).items():
        put("expect/files/" + fname, data)
    if absent:
        put("expect/absent", "".join(a + "\n" for a in absent))


def imginfo_cases():
    e = header("s.img", 8, 640, 3)
    case("imginfo", "clean-640", "imginfo s.img",
         setup="mkimage s.img --bits 8 --pixels 640 --lines 3\n",
         stdout=table("s.img", e, 4 * 640, 4 * 640, []), stderr="")

    # 16-bit, 320 pixels: L = 640; 10 scanlines want 11 records, 7040 bytes;
    # 4000 bytes hold the header record and scanlines 1 to 5 in full.
    e = header("t.img", 16, 320, 10)
    short = "file is 4000 bytes, 7040 expected: scanlines 6 to 10 missing or cut short"
    case("imginfo", "missing-scanlines", "imginfo t.img",
         setup="mkimage t.img --bits 16 --pixels 320 --lines 10 --truncate 4000\n",
         stdout=table("t.img", e, 4000, 7040, [("error", short), ("warning", w640(e))]),
         stderr="imginfo: t.img: " + short + "\n", status=1)

    # Two files, the second missing: the report goes on, the status says error.
    e = header("s.img", 8, 640, 3)
    case("imginfo", "missing-file", "imginfo s.img nofile",
         setup="mkimage s.img --bits 8 --pixels 640 --lines 3\n",
         stdout=table("s.img", e, 2560, 2560, []) + "\nnofile:\n  error: cannot open: No such file or directory\n",
         stderr="imginfo: nofile: cannot open: No such file or directory\n", status=1)

    # A header left by a close after a failed write: FCB(1) = -2.
    e = header("j.img", 16, 320, 2, fcb={1: -2})
    entries = []
    for n, label, description in LABELS:
        value = '"%s"' % e[8] if n == 8 else str(e[n])
        entries.append('{"entry":%d,"label":"%s","description":"%s","value":%s}'
                       % (n, label, description.lstrip(" -"), value))
    neg = ("FCB(1) is -2 (negative: histogram and nohead refuse the file; a close after a failed write stores -2)")
    findings = ('[{"severity":"error","id":"negative-fcb1","reason":"%s"},'
                '{"severity":"warning","id":"width-not-640","reason":"%s"}]' % (neg, w640(e)))
    line = ('{"file":"j.img","ok":false,"size":1920,"expected_size":1920,"bits":16,"pixels":320,"lines":2,'
            '"record_length":640,"name":"%s","entries":[%s],"findings":%s}\n' % (e[8], ",".join(entries), findings))
    case("imginfo", "json-negative-status", "imginfo --json j.img",
         setup="mkimage j.img --bits 16 --pixels 320 --lines 2 --fcb 1=-2\n",
         stdout=line, stderr="", status=1)

    # A file too short for a header block.
    case("imginfo", "not-an-image", "imginfo small",
         setup="head -c 100 /dev/zero > small\n",
         stdout="small:\n  error: shorter than the 512-byte header block: not an image\n",
         stderr="imginfo: small: shorter than the 512-byte header block: not an image\n", status=1)


def band(path, kind, offset, pixel_offset, number=None, colour=None):
    out = '  <VRTRasterBand dataType="%s" band="%d" subClass="VRTRawRasterBand">\n' % (kind, number or 1)
    if colour:
        out += "    <ColorInterp>%s</ColorInterp>\n" % colour
    out += '    <SourceFilename relativeToVRT="1">%s</SourceFilename>\n' % path
    out += "    <ImageOffset>%d</ImageOffset>\n" % offset
    out += "    <PixelOffset>%d</PixelOffset>\n" % pixel_offset
    out += "    <LineOffset>%d</LineOffset>\n" % offset
    out += "    <ByteOrder>LSB</ByteOrder>\n"
    out += "  </VRTRasterBand>\n"
    return out


def mkvrt_cases():
    vrt = '<VRTDataset rasterXSize="61" rasterYSize="5">\n' + band("s16.img", "Int16", 122, 2) + \
          "</VRTDataset>\n"
    case("mkvrt", "int16", "mkvrt s16.img",
         setup="mkimage s16.img --bits 16 --pixels 61 --lines 5 --pattern signed\n",
         stdout="", stderr="", files={"s16.img.vrt": vrt})

    # A padded record: the offsets are the stored record length, not the pixel bytes.
    vrt = '<VRTDataset rasterXSize="101" rasterYSize="3">\n'
    for k, colour in enumerate(["Red", "Green", "Blue"]):
        vrt += band("../" + "rgb"[k], "Byte", 130, 1, k + 1, colour)
    vrt += "</VRTDataset>\n"
    case("mkvrt", "rgb-padded", "mkvrt --rgb r g b -o sub/c.vrt",
         setup="mkdir sub\nfor b in r g b; do mkimage $b --bits 8 --pixels 101 --lines 3 --reclen 130; done\n",
         stdout="", stderr="", files={"sub/c.vrt": vrt})

    case("mkvrt", "exists", "mkvrt s.img -o s.vrt",
         setup="mkimage s.img --bits 8 --pixels 640 --lines 3\nprintf 'mine\\n' > s.vrt\n",
         stderr="mkvrt: s.vrt: file exists (give --force to replace it)\n", status=1,
         files={"s.vrt": "mine\n"})

    case("mkvrt", "sizes-differ", "mkvrt --rgb r g b -o c.vrt",
         setup="mkimage r --bits 8 --pixels 100 --lines 3\nmkimage g --bits 8 --pixels 100 --lines 4\n"
               "mkimage b --bits 8 --pixels 100 --lines 3\n",
         stderr="mkvrt: g: 100 x 4, but r is 100 x 3\n", status=1, absent=["c.vrt"])


ROWS = "10,20,200,40,200,60,70,80,90,100,110,120,130,140"


def findbad_cases():
    # Neighbour differences 10, 180, 160, 160, 140 and eight of 10: the median
    # is 10 and the limit 80. Scanline 3 (edges 180 and 160, 20 and 40 around
    # it) and scanline 5 (160 and 140, 40 and 60 around it) are bad; with one
    # good scanline between them they go into two rerow runs.
    report = ("g.img: 14 scanlines of 100 pixels, 8 bits; median difference 10.00; limit 80.00 (8 x 10.00)\n"
              "group  first   last  lines    score\n"
              "    1      3      3      1    16.00\n"
              "    2      5      5      1    14.00\n"
              "2 groups, 2 bad scanlines\n")
    setup = "mkimage g.img --bits 8 --pixels 100 --lines 14 --pattern rows:%s\n" % ROWS
    case("findbad", "report", "findbad g.img", setup=setup, stdout=report, stderr="")

    # rerow then gives upper + (lower - upper) / 2: 30 for scanline 3, 50 for
    # scanline 5, the image mkimage makes from the repaired rows.
    check = ("rerow < a > run1.txt\nrerow < a.2 > run2.txt\nmkdir want\n"
             "mkimage want/g.img.fix --bits 8 --pixels 100 --lines 14 "
             "--pattern rows:10,20,30,40,50,60,70,80,90,100,110,120,130,140\n"
             "cmp want/g.img.fix g.img.fix\n")
    case("findbad", "answers-for-rerow", "findbad g.img --answers a", setup=setup,
         stdout=report + "rerow < a: 1 group of 1, g.img -> g.img.fix.1\n"
                         "rerow < a.2: 1 group of 1, g.img.fix.1 -> g.img.fix\n",
         stderr="",
         files={"a": "g.img\n0,0,0\n0,0,0\ng.img.fix.1\n1\n1\n3\n",
                "a.2": "g.img.fix.1\n0,0,0\n0,0,0\ng.img.fix\n1\n1\n5\n"},
         check=check)

    case("findbad", "output-exists", "findbad g.img --answers a --output g.img",
         setup=setup, stdout=report,
         stderr="findbad: g.img: exists, and rerow never replaces a file (choose --output)\n", status=1,
         absent=["a"])

    # A plain gradient: nothing to report, no answer file.
    case("findbad", "clean", "findbad r.img --answers a",
         setup="mkimage r.img --bits 16 --pixels 100 --lines 6 --pattern rows:-50,-40,-30,-20,-10,0\n",
         stdout="r.img: 6 scanlines of 100 pixels, 16 bits; median difference 10.00; limit 80.00 (8 x 10.00)\n"
                "0 groups, 0 bad scanlines\nno answer file written\n",
         stderr="", absent=["a"])


def png2img_cases():
    # Scanline 2 of the signed pattern is 201 to 261: stored as 32969 and up.
    case("png2img", "refuses-above-32767", "png2img x.png c.img",
         setup="mkimage s.img --bits 16 --pixels 61 --lines 2 --pattern signed\nimg2png s.img x.png\n",
         stderr="png2img: x.png: sample 32969 at pixel 1 of row 2 does not fit a signed 16-bit pixel; "
                "give --offset to subtract 32768 (the PNG says its samples carry +32768)\n",
         status=1, absent=["c.img"])
    case("png2img", "offset-round-trip", "png2img x.png c.img --offset",
         setup="mkimage s.img --bits 16 --pixels 61 --lines 2 --pattern signed\nimg2png s.img x.png\n"
               "mkdir want\nmkimage want/c.img --bits 16 --pixels 61 --lines 2 --pattern signed\n",
         stderr="", check="cmp want/c.img c.img\n")


if __name__ == "__main__":
    imginfo_cases()
    mkvrt_cases()
    findbad_cases()
    png2img_cases()
    sys.exit(0)
