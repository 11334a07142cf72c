#!/usr/bin/env python3
"""Composes the golden transcripts of nohead in tests/golden/cases/nohead/.

Every expected byte is written here by hand from the behaviour of the
dialogue, the console rules and the run log, never taken from the program:
  - a record whose first character is a blank starts a new line unless the
    cursor is at the start of one; the first character is not shown;
  - before the keyboard is read an open line is ended with CR LF, except after
    a prompt ending with $, whose answer stays on the prompt's line; after the
    answer no line is open;
  - STOPRUN ends an open line, then writes its message and CR LF.
The output files are checked in `check` against bytes cut out of the input
with tail, head and dd, or made by mkimage --raw, never by nohead itself.

Run it from anywhere; it rewrites the nohead case folders.
"""
import os
import shutil

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden", "cases", "nohead")
CRLF = "\r\n"


def i(v, w):
    s = str(v)
    return "*" * w if len(s) > w else s.rjust(w)


def name16(name):
    return name[:12].ljust(16)


# ---- screen pieces

def input_dialogue(name, lines, pixels, bits):
    """The DISKIO input dialogue up to the DISKIO(2) line, which stays open."""
    return ("DISKIO:ENTER INPUT FILENAME " + CRLF
            + "ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: " + CRLF
            + "ENTER 1ST PIXEL, NO. PIXELS, SKIPS: " + CRLF
            + " " * 8 + "DISKIO(2): " + name16(name) + "[LINES " + i(lines, 5) + "PIXELS " + i(pixels, 4)
            + "BYTESIZE " + i(bits, 2) + "]")


def output_prompt():
    # The DISKIO(2) line is open: the prompt's leading blank starts a new line.
    return CRLF + "OUTPUT FILENAME = "


def end_of_file(name):
    # Right after the answer to the $ prompt: no line is open, no spacing.
    return "DISKIO:END OF FILE ON " + name16(name)


def count_and_stop(w, line_open=True):
    return (CRLF if line_open else "") + "SCANLINES WRITTEN = " + i(w, 11) + CRLF + "Stop - Program terminated." + CRLF


def exit3():
    return CRLF + " " * 10 + "3" + CRLF + "STOPPED AT ERROR - EXIT SUBROUTINE" + CRLF


# ---- the log

def log_heading():
    return (" " + CRLF + " " + CRLF + " TELMIR PC IMAGE PROCESSING SYSTEM - ORVANDE" + CRLF
            + "   MM/DD/YYYY  HH:MM:SS  ---- =========== NOHEAD =========== ----" + CRLF)


def log_open(name, scan, pix):
    """scan and pix: (first, number, skip, actual) as corrected by the open."""
    return (" " * 14 + "INPUT FILE " + name16(name) + " OPENED:" + CRLF
            + " " * 19 + "WINDOW" + " " * 6 + "1ST" + "  " + "NO." + " " + "SKIP" + " " + "ACTUAL" + CRLF
            + " " * 19 + "SCANLINES" + " " + "".join(i(v, 5) for v in scan) + CRLF
            + " " * 19 + "PIXELS" + " " * 4 + "".join(i(v, 5) for v in pix) + CRLF)


# ---- case folders

def case(name, cmd, stdin, stdout, log, setup=None, check=None, limits=None, absent=None, files=None):
    d = os.path.join(ROOT, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "expect", "files"))

    def put(rel, text, mode="w"):
        with open(os.path.join(d, rel), "wb") as f:
            f.write(text.encode("latin-1"))

    put("cmd", cmd + "\n")
    put("stdin", stdin)
    put("expect/stdout", stdout)
    put("expect/files/TELMIR.LOG", log)
    for fname, text in (files or {}).items():
        put("expect/files/" + fname, text)
    if setup:
        put("setup", setup)
    if check:
        put("check", check)
    if limits:
        put("limits", limits)
    if absent:
        put("expect/absent", "".join(a + "\n" for a in absent))


IMG512 = "mkimage IN.IMG --bits 8 --pixels 512 --lines 400\n"
WHOLE = "IN.IMG\n0,0,0\n0,0,0\nOUT.RAW\n"


def copy_case(name, setup, stdin, lines, pixels, bits, scan, pix, w, check, cmd="nohead", img="IN.IMG"):
    case(name, cmd, stdin,
         input_dialogue(img, lines, pixels, bits) + output_prompt() + end_of_file(img) + count_and_stop(w),
         log_heading() + log_open(img, scan, pix), setup=setup, check=check)


def main():
    os.makedirs(ROOT, exist_ok=True)

    # The whole 512 x 400 image: the input without its 512-byte header record.
    copy_case("whole-image", IMG512, WHOLE, 400, 512, 8, (1, 400, 0, 400), (1, 512, 0, 512), 400,
              "test $(stat -c %s OUT.RAW) -eq $((400 * 512))\n"
              "tail -c +513 IN.IMG | cmp - OUT.RAW\n")

    # Records of 100 bytes: the header block runs on into records 2 to 6 of
    # the input, but only the three scanline records are copied.
    copy_case("records-100", "mkimage IN.IMG --bits 8 --pixels 100 --lines 3\n"
              "test $(stat -c %s IN.IMG) -eq 600\n", WHOLE, 3, 100, 8, (1, 3, 0, 3), (1, 100, 0, 100), 3,
              "mkimage EXPECT.RAW --bits 8 --pixels 100 --lines 3 --raw\n"
              "cmp EXPECT.RAW OUT.RAW\n")

    # Scanlines 100, 50, skip 1: records 101, 103, ..., 149 of the input.
    copy_case("scanlines-100-50-skip-1", IMG512, "IN.IMG\n100,50,1\n0,0,0\nOUT.RAW\n", 400, 512, 8,
              (100, 50, 1, 25), (1, 512, 0, 512), 25,
              "for s in $(seq 100 2 148); do dd if=IN.IMG bs=512 skip=$s count=1 status=none; done > EXPECT.RAW\n"
              "test $(stat -c %s EXPECT.RAW) -eq $((25 * 512))\n"
              "cmp EXPECT.RAW OUT.RAW\n")

    # Pixels 1, 100, skip 0: the read leaves the whole record in the buffer,
    # and the whole 512-byte record is written.
    copy_case("pixels-1-100-whole-records", "mkimage IN.IMG --bits 8 --pixels 512 --lines 5\n",
              "IN.IMG\n0,0,0\n1,100,0\nOUT.RAW\n", 5, 512, 8, (1, 5, 0, 5), (1, 100, 0, 100), 5,
              "test $(stat -c %s OUT.RAW) -eq $((5 * 512))\n"
              "tail -c +513 IN.IMG | cmp - OUT.RAW\n")

    # 16-bit, pixels 3, 5, skip 1: pixels 3, 5 and 7 in front, then the
    # record's bytes 7 to 120 (pixels 4 to 60) where they were. Negative
    # values on odd scanlines, values above 255 everywhere.
    values = []
    for s in (1, 2, 3):
        for p in [3, 5, 7] + list(range(4, 61)):
            values.append((100 * s + p) * (-1 if s % 2 else 1))
    copy_case("w16-pixels-3-5-skip-1", "mkimage IN.IMG --bits 16 --pixels 60 --lines 3 --pattern signed\n",
              "IN.IMG\n0,0,0\n3,5,1\nOUT.RAW\n", 3, 60, 16, (1, 3, 0, 3), (3, 5, 1, 3), 3,
              "mkimage EXPECT.RAW --bits 16 --pixels 60 --lines 3 --raw --pattern list:"
              + ",".join(str(v) for v in values) + "\n"
              "test $(stat -c %s OUT.RAW) -eq 360\n"
              "cmp EXPECT.RAW OUT.RAW\n")

    # A blank output name takes the program's argument (stream 11).
    copy_case("blank-output-name-argument", "mkimage IN.IMG --bits 8 --pixels 100 --lines 3\n",
              "IN.IMG\n0,0,0\n0,0,0\n\n", 3, 100, 8, (1, 3, 0, 3), (1, 100, 0, 100), 3,
              "test ! -e OUT.RAW\n"
              "tail -c +101 IN.IMG | head -c 300 | cmp - ARG.RAW\n", cmd="nohead ARG.RAW")

    # A blank output name and no argument left: the operator is asked for
    # the name of stream 11.
    case("blank-output-name-asked", "nohead", "IN.IMG\n0,0,0\n0,0,0\n   \nASKED.RAW\n",
         input_dialogue("IN.IMG", 3, 100, 8) + output_prompt()
         + "File name missing or blank - please enter file name" + CRLF + "UNIT 11? "
         + end_of_file("IN.IMG") + count_and_stop(3),
         log_heading() + log_open("IN.IMG", (1, 3, 0, 3), (1, 100, 0, 100)),
         setup="mkimage IN.IMG --bits 8 --pixels 100 --lines 3\n",
         check="tail -c +101 IN.IMG | head -c 300 | cmp - ASKED.RAW\n")

    # A missing input: DISKIO's messages, EXIT 3, no output question, no file.
    case("missing-input", "nohead", "NOFILE.IMG\nOUT.RAW\n",
         "DISKIO:ENTER INPUT FILENAME " + CRLF + CRLF + "DISKIO: OPEN ERROR =   2" + CRLF
         + "DISKIO:ERROR ON FILE " + name16("NOFILE.IMG") + exit3(),
         log_heading(), absent=["OUT.RAW", "NOFILE.IMG"])

    # An existing output name: the file stays as it was, no scanline is read.
    created = "CREATE ERROR =  17 ON FILE "
    case("existing-output", "nohead", WHOLE,
         input_dialogue("IN.IMG", 400, 512, 8) + output_prompt() + "NOHEAD: " + created + "OUT.RAW" + exit3(),
         log_heading() + log_open("IN.IMG", (1, 400, 0, 400), (1, 512, 0, 512)),
         setup=IMG512 + "printf 'precious\\r\\n' > OUT.RAW\n", files={"OUT.RAW": "precious\r\n"})

    # The output named as the input itself: the input is never written.
    case("output-is-input", "nohead", "IN.IMG\n0,0,0\n0,0,0\nIN.IMG\n",
         input_dialogue("IN.IMG", 3, 100, 8) + output_prompt() + "NOHEAD: " + created + "IN.IMG" + exit3(),
         log_heading() + log_open("IN.IMG", (1, 3, 0, 3), (1, 100, 0, 100)),
         setup="mkimage IN.IMG --bits 8 --pixels 100 --lines 3\nmkimage ORIG.IMG --bits 8 --pixels 100 --lines 3 "
               "--name IN.IMG\n",
         check="cmp ORIG.IMG IN.IMG\n")

    # A full disk. The write that fails ends the copy before the end of the
    # window is read, so no "END OF FILE" line; the count is the records
    # wholly written, and the file ends after the last of them.
    def full_disk(name, setup, lines, pixels, limit, w, reclen, check_extra=""):
        case(name, "nohead", WHOLE,
             input_dialogue("IN.IMG", lines, pixels, 8) + output_prompt() + count_and_stop(w, line_open=False),
             log_heading() + log_open("IN.IMG", (1, lines, 0, lines), (1, pixels, 0, pixels)),
             setup=setup, limits="fsize=%d\n" % limit,
             check="test $(stat -c %%s OUT.RAW) -eq %d\n" % (w * reclen)
                   + "tail -c +%d IN.IMG | head -c %d | cmp - OUT.RAW\n" % (reclen + 1, w * reclen)
                   + check_extra)

    # The limit falls on a record boundary: record 101 cannot be begun.
    full_disk("full-disk-record-boundary", IMG512, 400, 512, 100 * 512, 100, 512)
    # The limit falls inside record 5 of 100 bytes: the part of it that went
    # in is taken back out.
    full_disk("full-disk-inside-record", "mkimage IN.IMG --bits 8 --pixels 100 --lines 10\n", 10, 100, 450, 4, 100)
    # A larger output: the limit is met in the middle of the copy, inside
    # record 193 of 8192 bytes.
    full_disk("full-disk-mid-copy", "mkimage IN.IMG --bits 8 --pixels 8192 --lines 300\n", 300, 8192,
              192 * 8192 + 1000, 192, 8192)

    # A limit of exactly the output's length is no failure.
    copy_case("limit-equals-output", "mkimage IN.IMG --bits 8 --pixels 100 --lines 5\n", WHOLE, 5, 100, 8,
              (1, 5, 0, 5), (1, 100, 0, 100), 5,
              "test $(stat -c %s OUT.RAW) -eq 500\n"
              "tail -c +101 IN.IMG | head -c 500 | cmp - OUT.RAW\n")
    with open(os.path.join(ROOT, "limit-equals-output", "limits"), "w") as f:
        f.write("fsize=500\n")

    # A cut-short input record: the seven scanlines before it stay in the
    # output, DISKIO reports the failed read, EXIT 3 and no count.
    case("cut-short-input", "nohead", WHOLE,
         input_dialogue("IN.IMG", 10, 512, 8) + output_prompt() + "DISKIO:ERROR ON FILE " + name16("IN.IMG")
         + exit3(),
         log_heading() + log_open("IN.IMG", (1, 10, 0, 10), (1, 512, 0, 512)),
         setup="mkimage IN.IMG --bits 8 --pixels 512 --lines 10 --truncate %d\n" % (8 * 512 + 100),
         check="test $(stat -c %s OUT.RAW) -eq $((7 * 512))\n"
               "tail -c +513 IN.IMG | head -c $((7 * 512)) | cmp - OUT.RAW\n")


if __name__ == "__main__":
    main()
