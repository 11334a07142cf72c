#!/usr/bin/env python3
"""Writes the golden cases of rerow into tests/golden/cases/rerow/.

Everything expected is composed here by hand from the program's stated
behaviour, not taken from the program:

- the screen: a record loses its first character; a blank (or an empty
  record) starts a new line (CR LF) unless the cursor is at the start of a
  line; before the keyboard is read an open line is ended with CR LF; piped
  answers do not appear; STOPRUN ends an open line and writes its message (or
  "Stop - Program terminated.") and CR LF; EXIT writes its code free-layout
  (a blank, then 11 columns) before "STOPPED AT ERROR - EXIT SUBROUTINE";
- the run log: the heading, the input open report and the output close
  report, each record followed by CR LF;
- the output image: built in `check` with mkimage from the scanlines each case
  lists (copies of input scanlines, or the m-th of G interpolations between two
  of them), and compared with cmp. mkimage writes the header a closed rerow
  output has: FCB(1) = bits, FCB(2) = FCB(23) = the window's pixels,
  FCB(3) = FCB(24) = the scanlines written, FCB(12) = L, FCB(14) = lines + 2,
  FCB(20) = 14, FCB(21) = 1, FCB(25) = bits, the name, all else 0.

Fixtures: 8-bit images use mkimage's grid (100 x s + p, modulo 256) on an odd
width of 101 pixels; 16-bit ones its signed pattern (100 x s + p, negated on
odd scanlines) on 51 pixels, so every pixel is distinct and copies, drops and
interpolations all show.

Run it again after changing a case here; review the diff of the case folders.
"""

import os
import shutil

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "golden", "cases", "rerow"))

IN = "IN.IMG"
OUT = "OUT.IMG"


def name16(name):
    return name[:12].ljust(16)


def i_field(v, w):
    s = str(v)
    return "*" * w if len(s) > w else s.rjust(w)


def tab(rec, col):
    """Continue at column `col` (column 1 = first character)."""
    return rec.ljust(col - 1)


def diskio2(name, lines, pixels, bits):
    rec = tab(" ", 10) + "DISKIO(2): " + name16(name)
    return rec + "[LINES " + i_field(lines, 5) + "PIXELS " + i_field(pixels, 4) + "BYTESIZE " + i_field(bits, 2) + "]"


def free_int(v):
    return i_field(v, 11)


class Screen:
    def __init__(self):
        self.out = []
        self.open = False

    def rec(self, r):
        if self.open:
            self.out.append("\r\n")
        self.out.append(r[1:])
        self.open = True

    def read(self):
        if self.open:
            self.out.append("\r\n")
        self.open = False

    def stop(self, message="Stop - Program terminated."):
        if self.open:
            self.out.append("\r\n")
        self.out.append(message + "\r\n")
        self.open = False

    def exit(self, code):
        self.rec(" " + free_int(code))
        self.stop("STOPPED AT ERROR - EXIT SUBROUTINE")

    def text(self):
        return "".join(self.out)


def log_heading():
    return [" ", " ", " TELMIR PC IMAGE PROCESSING SYSTEM - ORVANDE",
            " " + "  MM/DD/YYYY" + "  HH:MM:SS  " + "---- " + "----- REROW -----" + " ----"]


def log_input(name, first_line, lines, line_skip, actual_lines, first_pixel, pixels, pixel_skip, actual_pixels):
    head = tab(tab(tab(tab(tab(" ", 20) + "WINDOW", 32) + "1ST", 37) + "NO.", 41) + "SKIP", 46) + "ACTUAL"
    row = lambda label, vals: tab(tab(" ", 20) + label, 30) + "".join(i_field(v, 5) for v in vals)
    return [tab(" ", 15) + "INPUT FILE " + name16(name) + " OPENED:", head,
            row("SCANLINES", [first_line, lines, line_skip, actual_lines]),
            row("PIXELS", [first_pixel, pixels, pixel_skip, actual_pixels])]


def log_close(name, lines, pixels, bits):
    return [tab(" ", 15) + "OUTPUT SEGMENT CLOSED:", diskio2(name, lines, pixels, bits)]


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# ---- Fixture images and the scanlines the output must hold.

class Image:
    """An mkimage fixture: its pixel values as the pattern documents them."""

    def __init__(self, bits, pixels, lines, pattern):
        self.bits, self.pixels, self.lines, self.pattern = bits, pixels, lines, pattern

    def value(self, s, p):
        kind, _, arg = self.pattern.partition(":")
        if kind == "grid":
            v = 100 * s + p
        elif kind == "signed":
            v = (100 * s + p) * (-1 if (self.bits == 16 and s % 2 == 1) else 1)
        elif kind == "rows":
            vals = [int(x) for x in arg.split(",")]
            v = vals[(s - 1) % len(vals)]
        else:
            raise ValueError(kind)
        return v % 256 if self.bits == 8 else v

    def line(self, s, pixel_window=None):
        first, count, skip = pixel_window or (1, self.pixels, 0)
        return [self.value(s, p) for p in range(first, first + count, skip + 1)]

    def mkimage(self, name):
        return f"mkimage {name} --bits {self.bits} --pixels {self.pixels} --lines {self.lines} --pattern {self.pattern}"


def copy(s):
    return ("copy", s)


def interp(a, b, m, g):
    """The m-th of g scanlines between input scanlines a (upper) and b (lower)."""
    return ("interp", a, b, m, g)


def output_lines(image, plan, pixel_window=None):
    lines = []
    for step in plan:
        if step[0] == "copy":
            lines.append(image.line(step[1], pixel_window))
        else:
            _, a, b, m, g = step
            up, lo = image.line(a, pixel_window), image.line(b, pixel_window)
            lines.append([u + tdiv((l - u) * m, g + 1) for u, l in zip(up, lo)])
    return lines


def expected_image_check(bits, pixels, lines, extra=""):
    values = ",".join(str(v) for line in lines for v in line)
    return (f"mkimage expect.img --bits {bits} --pixels {pixels} --lines {len(lines)} --name {OUT}{extra}"
            f" --pattern list:{values}\ncmp {OUT} expect.img\n")


# ---- Cases.

CASES = {}


def case(name, *, setup, stdin, screen, log, status=None, check=None, limits=None, absent=None, files=None):
    CASES[name] = dict(setup=setup, stdin=stdin, screen=screen, log=log, status=status, check=check,
                       limits=limits, absent=absent, files=files or {})


def dialogue(image, g, tops, window_lines=(0, 0, 0), window_pixels=(0, 0, 0)):
    """The answers and the screen up to the last group's questions."""
    s = Screen()
    s.rec(" DISKIO:ENTER INPUT FILENAME ")
    s.read()
    s.rec(" ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ")
    s.read()
    s.rec(" ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ")
    s.read()
    s.rec(diskio2(IN, image.lines, image.pixels, image.bits))
    s.rec(" DISKIO:ENTER OUTPUT FILENAME ")
    s.read()
    s.rec(" ENTER NUMBER OF CONSECUTIVE BAD RECORDS PER LINE       GROUP")
    s.read()
    s.rec(" ENTER NUMBER OF BAD LINES TO REMOVE")
    s.read()
    for _ in tops:
        s.rec(" ENTER BAD LINE NUMBER - ONE LINE ONLY")
        s.rec(" LINE NUMBER = TOP LINE OF BAD LINE GROUP")
        s.rec(" MUST BE GREATER THAN ANY PREVIOUS BAD LINE ENTRY")
        s.read()
    answers = [IN, " ".join(map(str, window_lines)), " ".join(map(str, window_pixels)), OUT, str(g),
               str(len(tops))] + [str(t) for t in tops]
    return s, "\n".join(answers) + "\n"


def end_of_window(s):
    s.rec(" DISKIO:END OF FILE ON " + name16(IN))


def repair_case(name, image, g, tops, plan, *, eow=False, note=""):
    """A whole-window run that ends with NORMAL COMPLETION."""
    s, stdin = dialogue(image, g, tops)
    if eow:
        end_of_window(s)
    lines = output_lines(image, plan)
    s.rec(diskio2(OUT, len(lines), image.pixels, image.bits))
    s.stop("NORMAL COMPLETION")
    log = (log_heading() + log_input(IN, 1, image.lines, 0, image.lines, 1, image.pixels, 0, image.pixels)
           + log_close(OUT, len(lines), image.pixels, image.bits))
    case(name, setup=f"# {note}\n{image.mkimage(IN)}\n", stdin=stdin, screen=s.text(), log=log,
         check=expected_image_check(image.bits, image.pixels, lines))


G8 = Image(8, 101, 10, "grid")
S16 = Image(16, 51, 10, "signed")

repair_case("n0-copies-window-8bit", G8, 2, [], [copy(s) for s in range(1, 11)],
            note="N = 0: the window is copied; the copy stops after FCB(3) scanlines, without a further read")
repair_case("n0-copies-window-16bit", S16, 0, [], [copy(s) for s in range(1, 11)],
            note="N = 0 on 16 bits")
repair_case("g0-only-copies-16bit", S16, 0, [4, 8], [copy(s) for s in range(1, 11)],
            note="G = 0: each group copies up to T - 1, then its lower line T unchanged; output = window")
repair_case("g0-only-copies-8bit", G8, 0, [1, 2, 9], [copy(s) for s in range(1, 11)],
            note="G = 0, a group at T = 1 and groups at T <= C + 1")

plan_g2_t4 = [copy(1), copy(2), copy(3), interp(3, 6, 1, 2), interp(3, 6, 2, 2)] + [copy(s) for s in range(6, 11)]
repair_case("g2-t4-8bit", G8, 2, [4], plan_g2_t4,
            note="10 scanlines, G = 2, N = 1, T = 4: 4 and 5 become 1/3 and 2/3 of the way from 3 to 6")
repair_case("g2-t4-16bit", S16, 2, [4], plan_g2_t4,
            note="10 scanlines, G = 2, N = 1, T = 4, 16-bit with negative values")

repair_case("t1-16bit", S16, 2, [1],
            [copy(1), interp(1, 4, 1, 2), interp(1, 4, 2, 2)] + [copy(s) for s in range(4, 11)],
            note="T = 1: scanline 1 is copied and is the upper line; 2 and 3 lie between 1 and 4")
repair_case("second-group-at-c-plus-1-8bit", G8, 2, [3, 6],
            [copy(1), copy(2), interp(2, 5, 1, 2), interp(2, 5, 2, 2), copy(5),
             copy(6), interp(6, 9, 1, 2), interp(6, 9, 2, 2), copy(9), copy(10)],
            note="second T = previous T + G + 1 = C + 1: one scanline (6) is copied and is the upper line")
repair_case("second-group-before-first-16bit", S16, 1, [5, 2],
            [copy(1), copy(2), copy(3), copy(4), interp(4, 6, 1, 1), copy(6),
             copy(7), interp(7, 9, 1, 1), copy(9), copy(10)],
            note="second T smaller than the first: one scanline (7) is copied, 8 is replaced")
repair_case("group-ends-at-last-line-16bit", S16, 2, [9], [copy(s) for s in range(1, 9)], eow=True,
            note="T + G - 1 = FCB(3): the lower line's read finds the end; FCB(3) - G scanlines out")
repair_case("lower-line-is-last-line-8bit", G8, 2, [8],
            [copy(s) for s in range(1, 8)] + [interp(7, 10, 1, 2), interp(7, 10, 2, 2), copy(10)], eow=True,
            note="T + G = FCB(3): all scanlines written; the copy of the rest still reads once")
repair_case("top-beyond-window-8bit", G8, 2, [40], [copy(s) for s in range(1, 11)], eow=True,
            note="T beyond the window: the copy up to the group takes the rest of the window")


def rows_case(name, bits, pixels, rows, g, tops, expected_rows, note, eow=False):
    image = Image(bits, pixels, len(rows), "rows:" + ",".join(map(str, rows)))
    s, stdin = dialogue(image, g, tops)
    if eow:
        end_of_window(s)
    s.rec(diskio2(OUT, len(expected_rows), pixels, bits))
    s.stop("NORMAL COMPLETION")
    log = (log_heading() + log_input(IN, 1, len(rows), 0, len(rows), 1, pixels, 0, pixels)
           + log_close(OUT, len(expected_rows), pixels, bits))
    check = (f"mkimage expect.img --bits {bits} --pixels {pixels} --lines {len(expected_rows)} --name {OUT}"
             f" --pattern rows:{','.join(map(str, expected_rows))}\ncmp {OUT} expect.img\n")
    case(name, setup=f"# {note}\n{image.mkimage(IN)}\n", stdin=stdin, screen=s.text(), log=log, check=check)


rows_case("interpolation-up-and-down-8bit", 8, 100,
          [10, 1, 2, 3, 20, 20, 4, 5, 6, 10, 0, 9, 9, 9, 255, 255, 9, 9, 9, 0, 77], 3, [2, 7, 12, 17],
          [10, 12, 15, 17, 20, 20, 18, 15, 13, 10, 0, 63, 127, 191, 255, 255, 192, 128, 64, 0, 77],
          "10 to 20 with G = 3 gives 12, 15, 17; 20 to 10 gives 18, 15, 13; 0 to 255 gives 63, 127, 191;"
          " 255 to 0 gives 192, 128, 64")
rows_case("interpolation-signed-16bit", 16, 50, [-1, 500, 1, -30000, 7, 30000, 123], 1, [2, 5],
          [-1, 0, 1, -30000, 0, 30000, 123],
          "-1 (0xFFFF) to 1 with G = 1 gives 0; -30000 to 30000 gives 0 (32-bit arithmetic)")

# Pixel skip 1 on 101 16-bit pixels: n = 51 (pixels 1, 3, ..., 101), and a
# window from scanline 2, so the operator's numbers count window scanlines.
SKIP = Image(16, 101, 10, "signed")
s, stdin = dialogue(SKIP, 1, [3], window_lines=(2, 0, 0), window_pixels=(1, 0, 1))
plan = [copy(2), copy(3), interp(3, 5, 1, 1)] + [copy(k) for k in range(5, 11)]
lines = output_lines(SKIP, plan, pixel_window=(1, 101, 1))
s.rec(diskio2(OUT, len(lines), 51, 16))
s.stop("NORMAL COMPLETION")
case("pixel-skip-1-16bit",
     setup="# pixel skip 1 and first scanline 2: window scanline 3 is image scanline 4\n" + SKIP.mkimage(IN) + "\n",
     stdin=stdin, screen=s.text(),
     log=log_heading() + log_input(IN, 2, 9, 0, 9, 1, 101, 1, 51) + log_close(OUT, 9, 51, 16),
     check=expected_image_check(16, 51, lines))

# A failed write: the file-size limit lets the created file and a few
# scanline records in, then the next write fails. Both images are closed, the
# output's header holds -2, EXIT 3, and nothing is read after the failure.
# (The limit covers the captured screen and the log as well; both stay below.)


def write_fails_case(name, image, g, top, plan, limit, note):
    s, stdin = dialogue(image, g, [top])
    lines = output_lines(image, plan)
    s.rec(" DISKIO:ERROR ON FILE " + name16(OUT))
    s.rec(diskio2(OUT, len(lines), image.pixels, image.bits))
    s.exit(3)
    count = f"{len(lines):02x}"
    case(name, setup=f"# {note}\n{image.mkimage(IN)}\n", stdin=stdin, screen=s.text(), limits=f"fsize={limit}\n",
         log=(log_heading() + log_input(IN, 1, image.lines, 0, image.lines, 1, image.pixels, 0, image.pixels)
              + log_close(OUT, len(lines), image.pixels, image.bits)),
         check=expected_image_check(image.bits, image.pixels, lines, extra=" --fcb 1=-2")
         + f"# FCB(1) = -2 and FCB(24) = {len(lines)} in the header\n"
         + "test \"$(od -An -tx1 -N4 OUT.IMG)\" = ' fe ff ff ff'\n"
         + f"test \"$(od -An -tx1 -j92 -N4 OUT.IMG)\" = ' {count} 00 00 00'\n")


write_fails_case("write-fails-in-copy-8bit", Image(8, 200, 10, "grid"), 1, 3,
                 [copy(1), copy(2), interp(2, 4, 1, 1), copy(4), copy(5), copy(6)], 1400,
                 "L = 200: created as 600 bytes; 1400 bytes hold scanlines 1 to 6, the copy of 7 fails")
write_fails_case("write-fails-in-repair-16bit", Image(16, 100, 10, "signed"), 2, 4,
                 [copy(1), copy(2), copy(3), interp(3, 6, 1, 2)], 1000,
                 "L = 200: 1000 bytes hold scanlines 1 to 4, the second repaired scanline fails")


# Failed writes where the scanline records go out a block at a time (1 MiB:
# 128 records of 8192 bytes, 64 of 16384): whether the failure shows at the
# write that finds the block full, before the next T question, before the read
# that finds the end of the window or at the close, the screen, the log and
# the file are what one write per record leaves. That write fails at the
# record in which the limit falls: the file keeps every byte below the limit
# (the records before it whole, the failing one cut at the limit), FCB(24)
# counts the records before it and FCB(14) is its number; nothing more is
# asked or read; both images are closed, the header holds -2, EXIT 3. The
# output up to the failure is a copy of the input's first scanlines.


def held_back_fails_case(name, image, g, tops, asked, limit, note, truncate=None):
    """`asked`: how many groups have had their T question when the write fails;
    `truncate`: the input is cut to that many bytes."""
    reclen = image.pixels * image.bits // 8
    whole = limit // reclen - 1
    s, _ = dialogue(image, g, tops[:asked])
    _, stdin = dialogue(image, g, tops)
    s.rec(" DISKIO:ERROR ON FILE " + name16(OUT))
    s.rec(diskio2(OUT, whole, image.pixels, image.bits))
    s.exit(3)
    expect = (f"mkimage expect.img --bits {image.bits} --pixels {image.pixels} --name {OUT}"
              f" --pattern {image.pattern} --fcb 1=-2")
    if limit % reclen == 0:
        expect += f" --lines {whole}"
    else:
        expect += f" --lines {whole + 1} --fcb 3={whole} --fcb 24={whole} --fcb 14={whole + 2} --truncate {limit}"
    check = (expect + f"\ncmp {OUT} expect.img\n"
             + f"# FCB(1) = -2, FCB(14) = {whole + 2} and FCB(24) = {whole} in the header\n"
             + "test \"$(od -An -tx1 -N4 OUT.IMG)\" = ' fe ff ff ff'\n"
             + f"test \"$(od -An -tu4 -j52 -N4 OUT.IMG)\" = ' {whole + 2:>10}'\n"
             + f"test \"$(od -An -tu4 -j92 -N4 OUT.IMG)\" = ' {whole:>10}'\n"
             + f"test \"$(stat -c %s OUT.IMG)\" = {limit}\n")
    cut = f" --truncate {truncate}" if truncate else ""
    case(name, setup=f"# {note}\n{image.mkimage(IN)}{cut}\n", stdin=stdin, screen=s.text(),
         limits=f"fsize={limit}\n",
         log=(log_heading() + log_input(IN, 1, image.lines, 0, image.lines, 1, image.pixels, 0, image.pixels)
              + log_close(OUT, whole, image.pixels, image.bits)),
         check=check)


held_back_fails_case("write-fails-inside-block-n0-8bit", Image(8, 8192, 200, "grid"), 0, [], 0, 50 * 8192 + 1000,
                     "L = 8192, N = 0: the limit cuts scanline 50 (record 51) after 1000 bytes, inside the first"
                     " block of 128 records; 49 scanlines written")
held_back_fails_case("write-fails-at-block-boundary-16bit", Image(16, 8192, 100, "signed"), 0, [], 0, 65 * 16384,
                     "L = 16384, N = 0: the limit is the end of scanline 64 (record 65), where the first block of"
                     " 64 records ends; scanline 65 gets no byte; 64 scanlines written")
held_back_fails_case("write-fails-in-last-block-8bit", Image(8, 8192, 200, "grid"), 0, [], 0, 150 * 8192 + 4096,
                     "L = 8192, N = 0: the limit cuts scanline 150 after 4096 bytes, in the last, partial block"
                     " (scanlines 129 to 200); 149 scanlines written")
held_back_fails_case("write-fails-before-question-8bit", Image(8, 200, 20, "grid"), 1, [10, 15], 1, 5 * 200 + 100,
                     "L = 200, G = 1, tops 10 and 15: the copy up to the first group fails at scanline 5 (100 bytes"
                     " of it in); the second T question is never asked")
held_back_fails_case("write-fails-before-end-of-window-16bit", Image(16, 100, 10, "signed"), 2, [9], 1,
                     5 * 200 + 100,
                     "L = 200, G = 2, T = 9: the copy up to the group fails at scanline 5; the read of the lower"
                     " line, which would find the end of the window, is never made")
held_back_fails_case("write-fails-before-read-fails-8bit", Image(8, 200, 10, "grid"), 0, [], 0, 5 * 200 + 100,
                     "L = 200, N = 0, scanline 10 cut short (100 of its 200 bytes): the copy fails at scanline 5;"
                     " the read of scanline 10, which would fail, is never made", truncate=2100)

# A failed read (scanline 10 cut short): both closed, the incomplete output
# marked -2 like a failed write, EXIT 3; nothing is written after the failure.
s, stdin = dialogue(G8, 1, [3])
lines = output_lines(G8, [copy(1), copy(2), interp(2, 4, 1, 1)] + [copy(k) for k in range(4, 10)])
s.rec(" DISKIO:ERROR ON FILE " + name16(IN))
s.rec(diskio2(OUT, 9, 101, 8))
s.exit(3)
case("read-fails-8bit",
     setup="# 11 records of 101 bytes; the last scanline loses 50 bytes\n" + G8.mkimage(IN) + " --truncate 1061\n",
     stdin=stdin, screen=s.text(),
     log=log_heading() + log_input(IN, 1, 10, 0, 10, 1, 101, 0, 101) + log_close(OUT, 9, 101, 8),
     check=expected_image_check(8, 101, lines, extra=" --fcb 1=-2"))

# The input cannot be opened: EXIT 3 before the output is asked for.
s = Screen()
s.rec(" DISKIO:ENTER INPUT FILENAME ")
s.read()
s.rec("")
s.rec(" DISKIO: OPEN ERROR = " + i_field(2, 3))
s.rec(" DISKIO:ERROR ON FILE " + name16(IN))
s.exit(3)
case("input-missing", setup=None, stdin=f"{IN}\n{OUT}\n2\n0\n", screen=s.text(), log=log_heading(),
     absent=[IN, OUT])

# An input whose header holds -2 (an output closed after a failed write) is
# refused like one that cannot be opened: EXIT 3, no output.
s = Screen()
s.rec(" DISKIO:ENTER INPUT FILENAME ")
s.read()
s.rec(" ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ")
s.read()
s.rec(" ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ")
s.read()
s.rec(diskio2(IN, 10, 51, 16))
s.exit(3)
case("input-marked-failed", setup=S16.mkimage(IN) + " --fcb 1=-2\n",
     stdin=f"{IN}\n0 0 0\n0 0 0\n{OUT}\n2\n0\n", screen=s.text(),
     log=log_heading() + log_input(IN, 1, 10, 0, 10, 1, 51, 0, 51), absent=[OUT])

# The output exists: it is left as it is, and the run stops without a message.
s = Screen()
s.rec(" DISKIO:ENTER INPUT FILENAME ")
s.read()
s.rec(" ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ")
s.read()
s.rec(" ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ")
s.read()
s.rec(diskio2(IN, 10, 51, 16))
s.rec(" DISKIO:ENTER OUTPUT FILENAME ")
s.read()
s.rec(" DISKIO: CREATE ERROR = " + i_field(17, 3))
s.rec(" DISKIO:ERROR ON FILE " + name16(OUT))
s.stop()
case("output-exists", setup=S16.mkimage(IN) + f"\nprintf 'KEEP ME\\r\\n' > {OUT}\n",
     stdin=f"{IN}\n0 0 0\n0 0 0\n{OUT}\n2\n0\n", screen=s.text(),
     log=log_heading() + log_input(IN, 1, 10, 0, 10, 1, 51, 0, 51),
     files={OUT: b"KEEP ME\r\n"})


def write_cases():
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    for name, c in CASES.items():
        d = os.path.join(ROOT, name)
        os.makedirs(os.path.join(d, "expect", "files"))
        put = lambda rel, data: open(os.path.join(d, rel), "wb").write(data if isinstance(data, bytes)
                                                                      else data.encode("ascii"))
        put("cmd", "rerow\n")
        put("stdin", c["stdin"])
        if c["setup"]:
            put("setup", c["setup"])
        if c["check"]:
            put("check", c["check"])
        if c["limits"]:
            put("limits", c["limits"])
        put("expect/stdout", c["screen"])
        put("expect/files/TELMIR.LOG", "".join(r + "\r\n" for r in c["log"]))
        for fname, data in c["files"].items():
            put("expect/files/" + fname, data)
        if c["status"] is not None:
            put("expect/status", f"{c['status']}\n")
        if c["absent"]:
            put("expect/absent", "".join(a + "\n" for a in c["absent"]))


if __name__ == "__main__":
    write_cases()
