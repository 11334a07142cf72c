#!/usr/bin/env python3
"""Writes the golden cases of fcbedit into tests/golden/cases/fcbedit/.

The expected screen bytes are composed here by hand from the editor's
dialogue as its manual page gives it, not taken from the program:

- a record on the screen loses its first character, a blank starts a new line
  (CR LF) unless the cursor is at the start of a line;
- a prompt ending with $ keeps the answer on its line; once an answer has been
  read the cursor is at the start of a line, and with piped input nothing of
  the answer appears on the screen;
- a free-layout record is one blank, then texts at their own length and
  integers right-aligned in 11 columns;
- STOPRUN without a message ends an open line and writes
  "Stop - Program terminated." and CR LF;
- the run-time error report ends an open line and writes
  "Runtime error: <statement> on unit <n>: <why>" and CR LF, exit status 2.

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

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "golden", "cases", "fcbedit"))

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

ENTRY_PROMPT = " FCB(#) TO CHANGE:   <1-25>;   [0 TO END] = "
STOP = "Stop - Program terminated.\r\n"


class Screen:
    """The console as the operator sees it with piped input."""

    def __init__(self):
        self.out = ""
        self.open = False      # the cursor stands behind a record
        self.dollar = False    # the last record ended with $

    def record(self, text, dollar=False):
        assert not self.dollar, "a record right after a $ prompt is not used here"
        if text[0] == " " and self.open:
            self.out += "\r\n"
        self.out += text[1:]
        self.open = True
        self.dollar = dollar

    def read(self):
        if self.open and not self.dollar:
            self.out += "\r\n"
        self.open = False
        self.dollar = False

    def end_line(self):
        if self.open:
            self.out += "\r\n"
        self.open = False

    def stoprun(self):
        self.end_line()
        self.out += STOP

    def runtime_error(self, statement, unit, why):
        self.end_line()
        self.out += "Runtime error: %s on unit %d: %s\r\n" % (statement, unit, why)

    # The editor's records.
    def file_name_prompt(self):
        self.record(" FILENAME = ", dollar=True)

    def blank_name_question(self):
        self.end_line()
        self.out += "File name missing or blank - please enter file name\r\nUNIT 10? "
        self.open = True
        self.dollar = True

    def table(self, fcb, name):
        for entry, label, description in LABELS:
            if entry == 8:
                assert len(name) == 16
                self.record(" " + label + name + description)
            else:
                self.record(" " + label + "%11d" % fcb.get(entry, 0) + description)

    def one_blank(self):
        self.record("  ")

    def entry_prompt(self):
        self.record(ENTRY_PROMPT, dollar=True)

    def value_prompt(self, n):
        self.record(" FCB(%4d) = " % n, dollar=True)


def mkimage_header(bits, pixels, lines, reclen=None, fcb=()):
    """Entries 1 to 25 (8 to 11 apart) of the file mkimage writes: the header
    block at byte 0, scanline i as record i + 1 (the grid pattern), then
    entries 1 to N (128, or L div 4 when L < 512) rewritten at byte 0. With L
    below 100 the entries past N hold bytes of the first scanlines."""
    length = reclen if reclen else pixels * bits // 8
    e = {1: bits, 2: pixels, 3: lines, 12: length,
         14: lines + 2, 20: 14, 21: 1, 23: pixels, 24: lines, 25: bits}
    for n, v in fcb:
        e[n] = v
    header = b"".join(le32(e.get(n, 0)) for n in range(1, 129))
    size = max(-(-512 // length), lines + 1) * length
    data = bytearray(size)
    data[0:512] = header
    for line in range(1, lines + 1):
        rec = bytearray(length)
        for p in range(1, pixels + 1):
            v = 100 * line + p
            if bits == 8:
                rec[p - 1] = v % 256
            else:
                rec[2 * (p - 1):2 * p] = (v & 0xFFFF).to_bytes(2, "little")
        data[line * length:(line + 1) * length] = rec
    n = 128 if length >= 512 else length // 4
    data[0:4 * n] = header[0:4 * n]
    out = {}
    for k in range(1, 26):
        if 8 <= k <= 11:
            continue
        out[k] = int.from_bytes(data[4 * (k - 1):4 * k], "little", signed=True)
    return out


def mkimage_args(bits, pixels, lines, reclen=None, fcb=(), extra=""):
    a = "--bits %d --pixels %d --lines %d" % (bits, pixels, lines)
    if reclen:
        a += " --reclen %d" % reclen
    for n, v in fcb:
        a += " --fcb %d=%d" % (n, v)
    return a + extra


def write(path, data, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def case(name, *, stdin, stdout, setup, check, cmd="fcbedit", status=0, fsize=None):
    d = os.path.join(ROOT, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    write(os.path.join(d, "cmd"), cmd + "\n")
    write(os.path.join(d, "stdin"), stdin)
    write(os.path.join(d, "setup"), "#!/usr/bin/env bash\nset -euo pipefail\n" + setup, executable=True)
    write(os.path.join(d, "check"), "#!/usr/bin/env bash\nset -euo pipefail\n" + check, executable=True)
    write(os.path.join(d, "expect", "stdout"), stdout)
    if status:
        write(os.path.join(d, "expect", "status"), "%d\n" % status)
    if fsize is not None:
        write(os.path.join(d, "limits"), "fsize=%d\n" % fsize)


def keep(image):
    """setup lines that keep a copy of the fixture for the check."""
    return "cp %s %s.orig\n" % (image, image)


def unchanged(image):
    return "# The file is byte for byte as before.\ncmp %s.orig %s\n" % (image, image)


def patched(image, edits, comment):
    """check lines: the file equals the fixture with `edits` (offset, bytes) applied."""
    s = "# %s; every other byte as before.\ncp %s.orig expected\n" % (comment, image)
    for offset, data in edits:
        esc = "".join("\\x%02x" % b for b in data)
        s += "printf '%s' | dd of=expected bs=1 seek=%d conv=notrunc status=none\n" % (esc, offset)
    s += "cmp expected %s\n" % image
    return s


def le32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "little")


def pad16(text):
    return (text + " " * 16)[:16]


# ---- The write-back length: entry 12 as stored, and the bytes written back.
# Answering 0 at once leaves each file byte for byte as it was. With
# RLIMIT_FSIZE at exactly the bytes written back the write-back succeeds
# (nothing is written at or past it); one byte less and it fails (it does
# write there). The runner captures the screen through a pipe, so the limit
# bears on the image file alone; the unit tests of write_back check the
# exact lengths as well.

LIMITS = True

WRITEBACK = [
    # case name, mkimage geometry, bytes written back
    ("640", dict(bits=8, pixels=640, lines=3), 512),
    ("256", dict(bits=16, pixels=128, lines=4), 512),
    ("128", dict(bits=8, pixels=128, lines=5), 128),
    ("102", dict(bits=16, pixels=51, lines=3), 100),
    ("64", dict(bits=8, pixels=64, lines=2), 100),
    ("0", dict(bits=8, pixels=100, lines=2, fcb=((12, 0),)), 100),
    ("negative", dict(bits=16, pixels=60, lines=2, fcb=((12, -120),)), 100),
]


def writeback_cases():
    image = "SCENE1.IMG"
    for tag, geo, nbytes in WRITEBACK:
        fcb = mkimage_header(**geo)
        setup = "mkimage %s %s --pattern grid\n" % (image, mkimage_args(**geo)) + keep(image)
        for limit in ((None, nbytes, nbytes - 1) if LIMITS else (None,)):
            s = Screen()
            s.file_name_prompt()
            s.read()
            s.table(fcb, pad16(image))
            s.one_blank()
            s.entry_prompt()
            s.read()
            over = limit is not None and limit < nbytes
            if over:
                s.runtime_error("WRITE", 10, "File too large")
            else:
                s.stoprun()
            name = "zero-at-once-entry12-%s" % tag
            if limit is not None:
                name += "-limit-%d" % limit
            case(name,
                 stdin=image + "\n0\n",
                 stdout=s.out,
                 setup="# Entry 12 as stored: %d; the write-back covers %d bytes.\n" % (fcb[12], nbytes) + setup,
                 check=unchanged(image),
                 status=2 if over else 0,
                 fsize=limit)


def edit_cases():
    image = "SCENE1.IMG"

    # Two entries changed, one of them to a negative value; the prompt for
    # entry 5 shows the number in four columns.
    geo = dict(bits=16, pixels=51, lines=3)
    fcb = mkimage_header(**geo)
    s = Screen()
    s.file_name_prompt(); s.read()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(5); s.read(); fcb[5] = 7
    s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(13); s.read(); fcb[13] = -7
    s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.stoprun()
    case("change-entries",
         stdin=image + "\n5\n7\n13\n-7\n0\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=patched(image, [(16, le32(7)), (48, le32(-7))], "FCB(5) = 7 in bytes 16-19, FCB(13) = -7 in bytes 48-51"))

    # Entry 12 changed from 100 to 640: the write-back still covers 100 bytes
    # (the limit of 100 bytes would stop a write of 512).
    geo = dict(bits=8, pixels=100, lines=2)
    fcb = mkimage_header(**geo)
    s = Screen()
    s.file_name_prompt(); s.read()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(12); s.read(); fcb[12] = 640
    s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.stoprun()
    case("change-entry12-keeps-length",
         stdin=image + "\n12\n640\n0\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=patched(image, [(44, le32(640))], "FCB(12) = 640 in bytes 44-47"),
         fsize=100 if LIMITS else None)

    # The name: 10 and ABC, then 8 and a 20-character answer.
    for tag, n, answer in (("abc", 10, "ABC"), ("20-characters", 8, "ABCDEFGHIJKLMNOPQRST")):
        geo = dict(bits=8, pixels=128, lines=5)
        fcb = mkimage_header(**geo)
        s = Screen()
        s.file_name_prompt(); s.read()
        s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
        s.file_name_prompt(); s.read()
        s.one_blank()
        s.table(fcb, pad16(answer)); s.one_blank(); s.entry_prompt(); s.read()
        s.stoprun()
        case("name-" + tag,
             stdin="%s\n%d\n%s\n0\n" % (image, n, answer),
             stdout=s.out,
             setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
             check=patched(image, [(28, pad16(answer).encode())], "bytes 28-43 hold %r" % pad16(answer)))

    # Entry numbers outside 0 to 25 change nothing and ask nothing.
    geo = dict(bits=8, pixels=128, lines=5)
    fcb = mkimage_header(**geo)
    s = Screen()
    s.file_name_prompt(); s.read()
    for _ in ("26", "-1"):
        s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
        s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.stoprun()
    case("entry-out-of-range",
         stdin=image + "\n26\n-1\n0\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=unchanged(image))


def failure_cases():
    image = "SCENE1.IMG"
    geo = dict(bits=8, pixels=128, lines=5)
    fcb = mkimage_header(**geo)

    s = Screen()
    s.file_name_prompt(); s.read()
    s.runtime_error("OPEN", 10, "No such file or directory")
    case("missing-file",
         stdin="NOSUCH.IMG\n0\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check="# Nothing was created.\ntest ! -e NOSUCH.IMG\n" + unchanged(image),
         status=2)

    s = Screen()
    s.file_name_prompt(); s.read()
    s.runtime_error("READ", 10, "end of file inside the header block")
    case("short-file",
         stdin=image + "\n0\n",
         stdout=s.out,
         setup="mkimage %s %s --truncate 511\n" % (image, mkimage_args(**geo)) + keep(image),
         check=unchanged(image),
         status=2)

    # A device that reads as zero bytes and refuses every write: the
    # write-back fails and says so.
    s = Screen()
    s.file_name_prompt(); s.read()
    s.table({}, "\0" * 16); s.one_blank(); s.entry_prompt(); s.read()
    s.runtime_error("WRITE", 10, "No space left on device")
    case("write-fails",
         stdin="/dev/full\n0\n",
         stdout=s.out,
         setup="test -w /dev/full\n",
         check="true\n",
         status=2)

    # A change, then an answer that is not a number: the change is lost.
    s = Screen()
    s.file_name_prompt(); s.read()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(5); s.read(); fcb[5] = 7
    s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.runtime_error("READ", 5, "'X' is not an integer")
    case("answer-not-a-number",
         stdin=image + "\n5\n7\nX\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=unchanged(image),
         status=2)

    # The input ends before 0: nothing is written back.
    fcb = mkimage_header(**geo)
    s = Screen()
    s.file_name_prompt(); s.read()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(5); s.read()
    s.one_blank()
    s.table({**fcb, 5: 7}, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.runtime_error("READ", 5, "end of input before all values were read")
    case("input-ends-before-0",
         stdin=image + "\n5\n7\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=unchanged(image),
         status=2)


def blank_name_cases():
    geo = dict(bits=8, pixels=128, lines=5)
    fcb = mkimage_header(**geo)

    # A blank answer: the read takes the command-line argument, the
    # write-back's open has none left and asks.
    image = "SCENE1.IMG"
    s = Screen()
    s.file_name_prompt(); s.read()
    s.blank_name_question(); s.read()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.value_prompt(4); s.read(); fcb[4] = 9
    s.one_blank()
    s.table(fcb, pad16(image)); s.one_blank(); s.entry_prompt(); s.read()
    s.stoprun()
    case("blank-name",
         cmd="fcbedit " + image,
         stdin="\n" + image + "\n4\n9\n0\n",
         stdout=s.out,
         setup="mkimage %s %s\n" % (image, mkimage_args(**geo)) + keep(image),
         check=patched(image, [(12, le32(9))], "FCB(4) = 9 in bytes 12-15"))

    # The write-back's name leads to another file: refused before the
    # dialogue, neither file changes.
    fcb = mkimage_header(**geo)
    s = Screen()
    s.file_name_prompt(); s.read()
    s.blank_name_question(); s.read()
    s.runtime_error("OPEN", 10, "not the file whose header was read")
    case("blank-name-other-file",
         cmd="fcbedit FIRST.IMG",
         stdin="\nSECOND.IMG\n4\n9\n0\n",
         stdout=s.out,
         setup="mkimage FIRST.IMG %s\nmkimage SECOND.IMG --bits 16 --pixels 50 --lines 2\n" % mkimage_args(**geo)
               + keep("FIRST.IMG") + keep("SECOND.IMG"),
         check=unchanged("FIRST.IMG") + unchanged("SECOND.IMG"),
         status=2)


def main():
    os.makedirs(ROOT, exist_ok=True)
    writeback_cases()
    edit_cases()
    failure_cases()
    blank_name_cases()


if __name__ == "__main__":
    sys.exit(main())
