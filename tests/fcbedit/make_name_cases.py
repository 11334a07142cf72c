#!/usr/bin/env python3
"""Writes the golden cases of tests/golden/cases/names/: file names of 50 and 51
characters at DISKIO's name question (A50), of 80 and 81 for nohead's output
name and fcbedit's name (80A), and at the blank-name question (80 characters).
A name that fits is used whole; an answer that goes on past the name's length
with anything but blanks is refused (ENAMETOOLONG, 36) through that open's own
error path, and the file its first characters would name is never touched.

The expected bytes are typed from the editor's screens (the leading blank of
each record not shown, CR LF line ends); nothing here runs a program."""
import os
import stat

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "golden", "cases", "names")

N50 = "L" + "5" * 45 + ".IMG"
N51 = "L" + "5" * 46 + ".IMG"
N80 = "L" + "8" * 75 + ".IMG"
N81 = "L" + "8" * 76 + ".IMG"
assert (len(N50), len(N51), len(N80), len(N81)) == (50, 51, 80, 81)

CRLF = "\r\n"
EXIT3 = "          3" + CRLF + "STOPPED AT ERROR - EXIT SUBROUTINE" + CRLF
STOP = "Stop - Program terminated." + CRLF


def short(name):
    """FCB(8) to FCB(11) of a name without ':' or '\\': its first 12 characters and blanks to 16."""
    return name[:12].ljust(16)


def diskio2(stored, lines, pixels, bits):
    return "        DISKIO(2): %s[LINES %5dPIXELS %4dBYTESIZE %2d]" % (stored, lines, pixels, bits) + CRLF


INPUT_DIALOGUE = ("DISKIO:ENTER INPUT FILENAME " + CRLF + "ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: " + CRLF +
                  "ENTER 1ST PIXEL, NO. PIXELS, SKIPS: " + CRLF)


def fcb_table(values, name16):
    rows = [(1, "FCB(1)  = ", "PIXEL SIZE: 0 BITS = INPUT,8 OR 16 BIT OUTPUT"), (2, "FCB(2)  = ", "NO. PIXELS PER SCANLINE"),
            (3, "FCB(3)  = ", "NO. SCANLINES PER FILE"), (4, "FCB(4)  = ", "FIRST PIXEL TO READ"),
            (5, "FCB(5)  = ", "FIRST SCANLINE TO READ"), (6, "FCB(6)  = ", "NO. PIXELS TO SKIP"),
            (7, "FCB(7)  = ", "NO. SCANLINES TO SKIP"), (8, "FCB(8)-FCB(11) = ", "FILENAME"),
            (12, "FCB(12) = ", "RECORD LENGTH - BYTES"), (13, "FCB(13) = ", "NO. OF BANDS  (CHANNELS)"),
            (14, "FCB(14) = ", "CURRENT RECORD NO."), (15, "FCB(15) = ", "NO. PIXELS IN WINDOW"),
            (16, "FCB(16) = ", "NO. SCANLINES IN WINDOW"), (17, "FCB(17) = ", "DISKIO PROMPT(0=STANDARD)"),
            (18, "FCB(18) = ", "1ST PHYSICAL RECORD NO."), (19, "FCB(19) = ", "PHYS. REC. INCREMENT/LINE"),
            (20, "FCB(20) = ", ""), (21, "FCB(21) = ", "(0=INPUT, 1=OUTPUT)"), (22, "FCB(22) = ", ""),
            (23, "FCB(23) = ", "NO. PIXELS PER SCANLINE"), (24, "FCB(24) = ", "NO. SCANLINES PER FILE"),
            (25, "FCB(25) = ", "BITS/PIXEL (8 OR 16)")]
    out = ""
    for entry, label, text in rows:
        value = name16 if entry == 8 else "%11d" % values.get(entry, 0)
        out += label + value + "    -" + text + CRLF
    return out


def case(name, cmd, setup, stdin, stdout, status=0, absent=(), check=""):
    folder = os.path.join(ROOT, name)
    os.makedirs(os.path.join(folder, "expect"), exist_ok=True)

    def put(rel, text, executable=False):
        path = os.path.join(folder, rel)
        with open(path, "w", newline="") as f:
            f.write(text)
        if executable:
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    put("cmd", cmd + "\n")
    put("setup", "#!/usr/bin/env bash\nset -euo pipefail\n" + setup, True)
    put("stdin", stdin)
    put("expect/stdout", stdout)
    if status:
        put("expect/status", "%d\n" % status)
    if absent:
        put("expect/absent", "".join(a + "\n" for a in absent))
    if check:
        put("check", "#!/usr/bin/env bash\nset -euo pipefail\n" + check, True)


# The file that a cut name would reach: present, and never touched.
def decoy(name):
    return "mkimage '%s' --bits 8 --pixels 100 --lines 3\ncp '%s' decoy.orig\n" % (name, name)


def decoy_kept(name):
    return "cmp '%s' decoy.orig\n" % name


# ---- DISKIO (A50): input through nohead, output through rerow.
case("diskio-input-50", "nohead", "mkimage '%s' --bits 8 --pixels 100 --lines 3\n" % N50,
     N50 + "\n0,0,0\n0,0,0\nOUT.RAW\n",
     INPUT_DIALOGUE + diskio2(short(N50), 3, 100, 8) + "OUTPUT FILENAME = DISKIO:END OF FILE ON " + short(N50) +
     CRLF + "SCANLINES WRITTEN =           3" + CRLF + STOP,
     check="cmp OUT.RAW <(head -c 400 '%s' | tail -c 300)\n" % N50)

case("diskio-input-51", "nohead", decoy(N51[:50]), N51 + "\n0,0,0\n0,0,0\nOUT.RAW\n",
     "DISKIO:ENTER INPUT FILENAME " + CRLF + CRLF + "DISKIO: OPEN ERROR =  36" + CRLF + "DISKIO:ERROR ON FILE " +
     short(N51) + CRLF + EXIT3, absent=["OUT.RAW"], check=decoy_kept(N51[:50]))

case("diskio-output-50", "rerow", "mkimage IN.IMG --bits 8 --pixels 101 --lines 4\n",
     "IN.IMG\n0 0 0\n0 0 0\n" + N50 + "\n2\n0\n",
     INPUT_DIALOGUE + diskio2(short("IN.IMG"), 4, 101, 8) + "DISKIO:ENTER OUTPUT FILENAME " + CRLF +
     "ENTER NUMBER OF CONSECUTIVE BAD RECORDS PER LINE       GROUP" + CRLF + "ENTER NUMBER OF BAD LINES TO REMOVE" +
     CRLF + diskio2(short(N50), 4, 101, 8) + "NORMAL COMPLETION" + CRLF,
     check="cmp -i 101 IN.IMG '%s'\n" % N50)

case("diskio-output-51", "rerow", "mkimage IN.IMG --bits 8 --pixels 101 --lines 4\n",
     "IN.IMG\n0 0 0\n0 0 0\n" + N51 + "\n2\n0\n",
     INPUT_DIALOGUE + diskio2(short("IN.IMG"), 4, 101, 8) + "DISKIO:ENTER OUTPUT FILENAME " + CRLF +
     "DISKIO: CREATE ERROR =  36" + CRLF + "DISKIO:ERROR ON FILE " + short(N51) + CRLF + STOP,
     absent=[N51, N51[:50]])

# ---- nohead's output name (80A).
NOHEAD_HEAD = INPUT_DIALOGUE + diskio2(short("IN.IMG"), 3, 100, 8) + "OUTPUT FILENAME = "
case("nohead-output-80", "nohead", "mkimage IN.IMG --bits 8 --pixels 100 --lines 3\n",
     "IN.IMG\n0,0,0\n0,0,0\n" + N80 + "\n",
     NOHEAD_HEAD + "DISKIO:END OF FILE ON " + short("IN.IMG") + CRLF + "SCANLINES WRITTEN =           3" + CRLF + STOP,
     check="cmp '%s' <(head -c 400 IN.IMG | tail -c 300)\n" % N80)

case("nohead-output-81", "nohead", "mkimage IN.IMG --bits 8 --pixels 100 --lines 3\n",
     "IN.IMG\n0,0,0\n0,0,0\n" + N81 + "\n",
     NOHEAD_HEAD + "NOHEAD: CREATE ERROR =  36 ON FILE " + N81[:80] + CRLF + EXIT3, absent=[N81, N81[:80]])

# ---- fcbedit's name (80A).
TABLE_VALUES = {1: 8, 2: 128, 3: 5, 12: 128, 14: 7, 20: 14, 21: 1, 23: 128, 24: 5, 25: 8}
case("fcbedit-name-80", "fcbedit", "mkimage '%s' --bits 8 --pixels 128 --lines 5\ncp '%s' orig\n" % (N80, N80),
     N80 + "\n0\n",
     "FILENAME = " + fcb_table(TABLE_VALUES, short(N80)) + " " + CRLF + "FCB(#) TO CHANGE:   <1-25>;   [0 TO END] = " +
     STOP, check="cmp '%s' orig\n" % N80)

case("fcbedit-name-81", "fcbedit", decoy(N81[:80]), N81 + "\n0\n",
     "FILENAME = Runtime error: OPEN on unit 10: File name too long" + CRLF, status=2, check=decoy_kept(N81[:80]))

# ---- The blank-name question (80 characters), asked for DISKIO's input of nohead.
case("question-80", "nohead", "mkimage '%s' --bits 8 --pixels 100 --lines 3\n" % N80,
     "\n" + N80 + "\n0,0,0\n0,0,0\nOUT.RAW\n",
     "DISKIO:ENTER INPUT FILENAME " + CRLF + "File name missing or blank - please enter file name" + CRLF +
     "UNIT 10? ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: " + CRLF + "ENTER 1ST PIXEL, NO. PIXELS, SKIPS: " + CRLF +
     diskio2(short(N80), 3, 100, 8) + "OUTPUT FILENAME = DISKIO:END OF FILE ON " + short(N80) + CRLF +
     "SCANLINES WRITTEN =           3" + CRLF + STOP,
     check="cmp OUT.RAW <(head -c 400 '%s' | tail -c 300)\n" % N80)

case("question-81", "nohead", decoy(N81[:80]), "\n" + N81 + "\n0,0,0\n0,0,0\nOUT.RAW\n",
     "DISKIO:ENTER INPUT FILENAME " + CRLF + "File name missing or blank - please enter file name" + CRLF +
     "UNIT 10? " + CRLF + "DISKIO: OPEN ERROR =  36" + CRLF + "DISKIO:ERROR ON FILE " + " " * 16 + CRLF + EXIT3,
     absent=["OUT.RAW"], check=decoy_kept(N81[:80]))
