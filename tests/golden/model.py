"""The console model shared by the golden-case generators.

What the dialogue programs show and write, composed from the rules of the
text-record facility, DISKIO and the run log, never from a program's output:

- layout items: Iw, Fw.d (the binary value rounded to d decimals, a tie to
  even), Aw, Tc and the 16-character file-name field of DISKIO;
- the screen: a record loses its first character, which controls spacing
  (blank: a new line unless the cursor is at the start of one; 0: one empty
  line first; 1: a new page; +: back to the start of the line); a record
  leaves the line open; an open line is ended with CR LF before the keyboard
  is read, unless the last record ended with $; after a $ record the next
  record is shown from the cursor, its first character included; piped
  answers are not echoed; STOPRUN ends an open line and writes its message
  (or "Stop - Program terminated.") and CR LF; EXIT writes its code
  free-layout before "STOPPED AT ERROR - EXIT SUBROUTINE";
- files: every record as laid out, then CR LF;
- the run log heading, and DISKIO's input dialogue, window table and
  messages;
- a case folder as tests/golden/README.md describes it.

The screen and log masks of the runner stand in for the date and the time:
MM/DD/YYYY and HH:MM:SS.
"""

import os
import shutil

CRLF = "\r\n"
DATE = "  MM/DD/YYYY"  # a date text: 12 characters
TIME = "  HH:MM:SS  "  # a time text: 12 characters
BANNER = " TELMIR PC IMAGE PROCESSING SYSTEM - ORVANDE"
EXIT_TEXT = "STOPPED AT ERROR - EXIT SUBROUTINE"
STOP_TEXT = "Stop - Program terminated."


# ---- Layout items.

def I(v, w):
    """Iw: right-aligned, w asterisks when it does not fit."""
    s = str(v)
    return "*" * w if len(s) > w else s.rjust(w)


def F(v, w, d):
    """Fw.d: rounded to d decimals (Python rounds the exact binary value, a tie
    to even), always a point (with d = 0 it ends the field), w asterisks when
    it does not fit."""
    s = f"{v:.{d}f}" + ("." if d == 0 else "")
    return "*" * w if len(s) > w else s.rjust(w)


def A(text, w):
    """Aw on output: a shorter value preceded by blanks, a longer one cut."""
    return text[:w].rjust(w)


def tab(rec, col):
    """Tc: continue at column col (column 1 = the first character)."""
    return rec.ljust(col - 1)


def name16(name):
    """DISKIO's file-name field: the name as stored (at most 12 characters
    here), blank-filled to 16."""
    return name[:12].ljust(16)


def free(*values):
    """A free-layout write: the records it makes. A record starts with a blank;
    a text goes in at its own length, an integer in 11 columns, after one
    separating blank when the value before it was also a number; after the
    leading blank at most 78 further characters (a value goes in only when the
    room left, 79 at the start, is greater than its width; a longer text is
    split)."""
    records = []
    rec, room, prev_number = " ", 79, False
    for v in values:
        if isinstance(v, int):
            item = (" " if prev_number else "") + I(v, 11)
            if room <= len(item):
                records.append(rec)
                rec, room, item = " ", 79, I(v, 11)
            rec += item
            room -= len(item)
            prev_number = True
        else:
            text = v
            while len(text) > room:
                records.append(rec + text[:room])
                text = text[room:]
                rec, room = " ", 79
            rec += text
            room -= len(text)
            prev_number = False
    records.append(rec)
    return records


# ---- The screen.

class Screen:
    """The console as the operator sees it with the answers piped in."""

    def __init__(self):
        self.out = []
        self.open = False      # the cursor stands behind a record
        self.dollar = False    # the last record ended with $

    def rec(self, r, dollar=False):
        if self.dollar:
            self.out.append(r)  # no spacing action: shown from the cursor
        else:
            control = r[:1]
            if control == "0":
                self.out.append(CRLF + CRLF if self.open else CRLF)
            elif control == "1":
                self.out.append("\r\n\f\b \r")
            elif control == "+":
                self.out.append("\r")
            elif self.open:
                self.out.append(CRLF)
            self.out.append(r[1:])
        self.open = True
        self.dollar = dollar
        return self

    def recs(self, records):
        for r in records:
            self.rec(r)
        return self

    def read(self):
        """The keyboard is read: an open line ends first (not after a $)."""
        if self.open and not self.dollar:
            self.out.append(CRLF)
        self.open = False
        self.dollar = False
        return self

    def ask(self, r, dollar=False):
        return self.rec(r, dollar).read()

    def stop(self, message=STOP_TEXT):
        """STOPRUN: an open line is ended, then the message from column 1."""
        if self.open:
            self.out.append(CRLF)
        self.out.append(message + CRLF)
        self.open = False
        self.dollar = False
        return self

    def exit(self, code):
        """EXIT: the code free-layout, then the error stop."""
        self.recs(free(code))
        return self.stop(EXIT_TEXT)

    def text(self):
        return "".join(self.out)


def file_text(records):
    """Records in a file: each as laid out, then CR LF."""
    return "".join(r + CRLF for r in records)


# ---- The run log and DISKIO.

def log_heading(title):
    """LOGSTART: two blank records, the banner, the date, time and title."""
    return [" ", " ", BANNER, " " + DATE + TIME + "---- " + title + " ----"]


def diskio_summary(name, lines, pixels, bits):
    """The DISKIO(2) record: the window's size after an open, or a close."""
    return (tab(" ", 10) + "DISKIO(2): " + name16(name) + "[LINES " + I(lines, 5) + "PIXELS " + I(pixels, 4) +
            "BYTESIZE " + I(bits, 2) + "]")


def diskio_input(screen, name, lines, pixels, bits):
    """Operation 0 on an input: the three questions and the summary line,
    which stays open."""
    screen.ask(" DISKIO:ENTER INPUT FILENAME ")
    screen.ask(" ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ")
    screen.ask(" ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ")
    return screen.rec(diskio_summary(name, lines, pixels, bits))


def diskio_open_error(screen, status, name):
    """An open that fails with an errno status."""
    screen.recs(["", " DISKIO: OPEN ERROR = " + I(status, 3)])
    return diskio_file_error(screen, name)


def diskio_file_error(screen, name):
    return screen.rec(" DISKIO:ERROR ON FILE " + name16(name))


def log_input_open(stored, lines_row, pixels_row):
    """The window table of an input open: rows (first, number, skip, actual)."""
    head = tab(tab(tab(tab(tab(" ", 20) + "WINDOW", 32) + "1ST", 37) + "NO.", 41) + "SKIP", 46) + "ACTUAL"

    def row(label, values):
        return tab(tab(" ", 20) + label, 30) + "".join(I(v, 5) for v in values)

    return [tab(" ", 15) + "INPUT FILE " + name16(stored) + " OPENED:", head, row("SCANLINES", lines_row),
            row("PIXELS", pixels_row)]


# ---- Case folders.

def write_case(root, name, cmd, stdout, *, stdin=None, setup=None, files=None, status=None, absent=None,
               check=None, stderr=None, limits=None, env=None):
    """Writes one case folder afresh; `files` maps names to expected text."""
    d = os.path.join(root, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "expect", "files") if files else os.path.join(d, "expect"))

    def put(rel, text, binary=True):
        with open(os.path.join(d, rel), "wb" if binary else "w") as f:
            f.write(text.encode() if binary else text)

    put("cmd", cmd + "\n", False)
    if stdin is not None:
        put("stdin", stdin)
    if setup is not None:
        put("setup", setup, False)
    if check is not None:
        put("check", check, False)
    if env is not None:
        put("env", env, False)
    if limits is not None:
        put("limits", limits, False)
    put(os.path.join("expect", "stdout"), stdout)
    if stderr is not None:
        put(os.path.join("expect", "stderr"), stderr)
    for fname, content in (files or {}).items():
        put(os.path.join("expect", "files", fname), content)
    if status is not None:
        put(os.path.join("expect", "status"), f"{status}\n", False)
    if absent:
        put(os.path.join("expect", "absent"), "".join(a + "\n" for a in absent), False)
