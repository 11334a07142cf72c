#!/usr/bin/env python3
"""Writes the golden cases of the histogram program into
tests/golden/cases/histogram/. Every expected byte below is laid out by hand
from the documented screen, log and report layouts; the single-precision
results are worked out with an explicit float32 rounding of each step. Run it
again after changing a case: python3 tests/histogram/make_golden.py"""

import math
import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'golden', 'cases', 'histogram')
CRLF = '\r\n'


# ---- Single precision, each operation rounded (double rounding of one
# +, -, *, / or sqrt through a double is harmless for float32).
def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


# ---- Layout items.
def I(v, w):
    s = str(v)
    return '*' * w if len(s) > w else s.rjust(w)


def F(v, w, d):
    s = f'{v:.{d}f}' + ('.' if d == 0 else '')
    return '*' * w if len(s) > w else s.rjust(w)


def name16(n):
    return n[:12].ljust(16)


# ---- Screen pieces (the first character of each record is not shown; an
# open line is ended before the keyboard is read and before the next record).
def scr_open(short, lines, pixels, bits, line_open=False):
    return ((CRLF if line_open else '') + 'DISKIO:ENTER INPUT FILENAME ' + CRLF +
            'ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ' + CRLF +
            'ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ' + CRLF +
            ' ' * 8 + 'DISKIO(2): ' + name16(short) + '[LINES ' + I(lines, 5) + 'PIXELS ' + I(pixels, 4) +
            'BYTESIZE ' + I(bits, 2) + ']')


SCR_TITLE = CRLF + 'TITLE FOR OUTPUT (60 CHARACTERS) ' + CRLF
SCR_BOUNDS = CRLF + 'INPUT MIN AND MAX DENSITY VALUES   *' + CRLF          # after a read
SCR_BOUNDS_AGAIN = CRLF + CRLF + 'INPUT MIN AND MAX DENSITY VALUES   *' + CRLF  # after a message
SCR_NEGATIVE = ('ERROR!  MIN OR MAX DENSITY LESS THAN ZERO.            '
                'THE PROGRAM DOES NOT ALLOW NEGATIVE NUMBERS.')
SCR_TOO_HIGH = CRLF + 'ERROR! MAX. DENSITY > 10000!'
SCR_FREQ = 'ENTER CLASS FREQUENCY   ' + CRLF
SCR_ANOTHER = CRLF + 'PROCESS ANOTHER FILE ? YES OR NO  *' + CRLF
SCR_END = 'HISTOGRAM' + CRLF


def scr_reenter(job):
    return CRLF + ' RE-ENTER ALL WINDOW PARAMETERS, JOB ' + I(job, 4)


def scr_exit(code, line_open=True):
    return (CRLF if line_open else '') + I(code, 11) + CRLF + 'STOPPED AT ERROR - EXIT SUBROUTINE' + CRLF


# ---- Log pieces.
LOG_HEADING = (' ' + CRLF + ' ' + CRLF + ' TELMIR PC IMAGE PROCESSING SYSTEM - ORVANDE' + CRLF +
               ' ' + '  MM/DD/YYYY' + '  HH:MM:SS  ' + '---- ' + '!!!!! HISTOGRAM !!!!!' + ' ' * 8 + ' ----' + CRLF)


def log_open(stored, lines_row, pixels_row):
    return (' ' * 14 + 'INPUT FILE ' + name16(stored) + ' OPENED:' + CRLF +
            ' ' * 19 + 'WINDOW' + ' ' * 6 + '1ST' + ' ' * 2 + 'NO.' + ' ' + 'SKIP' + ' ' + 'ACTUAL' + CRLF +
            ' ' * 19 + 'SCANLINES' + ' ' + ''.join(I(v, 5) for v in lines_row) + CRLF +
            ' ' * 19 + 'PIXELS' + ' ' * 4 + ''.join(I(v, 5) for v in pixels_row) + CRLF)


def log_job(title, lo, hi):
    return (CRLF + CRLF + ' ' * 8 + 'OUTPUT TITLE' + CRLF + CRLF + ' ' * 8 + title.ljust(60)[:60] + CRLF + CRLF +
            ' ' * 8 + ' MIN AND MAX DN' + I(lo, 5) + '   ' + I(hi, 5) + CRLF)


# ---- The report block of one job, from the window's values.
AXIS = ''.join('+' if i % 10 == 0 else ' ' for i in range(51))


def block(title, window, values, lo, hi, k=1):
    """window = (FCB5, FCB4, FCB3, FCB2, FCB7, FCB6)."""
    k = max(k, 1)  # a class frequency below 1 is taken as 1
    rng = abs(hi - lo) + 1
    below = sum(1 for v in values if v < lo)
    above = sum(1 for v in values if v > hi)
    inr = [v for v in values if lo <= v <= hi]
    n_used = len(values) - below - above if lo <= hi else 0
    if rng >= 10000:
        S = f32(10000.0 / f32(rng)); O = f32(1.0 - S * lo); T = f32(f32(rng) / 10000.0); U = f32(lo - T)
        cls = lambda v: min(max(int(math.trunc(v * S + O)), 1), 10000)
        label = lambda c: int(math.trunc(c * T + U))
        first, last = 1, 10000
    else:
        cls = lambda v: v + 1
        label = lambda c: c - 1
        first, last = lo + 1, hi + 1
    n = {}
    for v in inr:
        n[cls(v)] = n.get(cls(v), 0) + 1
    mean = f32(f32(sum(inr)) / f32(n_used)) if n_used else 0.0
    sq = 0.0
    s = 0.0
    for c in range(first, last + 1):
        sq = f32(sq + float(c) * c * n.get(c, 0))
        s = f32(s + float(c) * n.get(c, 0))
    if n_used >= 2:
        fn = f32(n_used)
        var = f32(f32(f32(fn * sq) - f32(s * s)) / f32(f32(fn - 1) * fn))
        var = max(var, 0.0)
    else:
        var = 0.0
    sd = f32(math.sqrt(var))
    # grouping
    groups = []
    if first <= last:
        g = first
        while g <= last:
            end = min(g + k - 1, last)
            tot = sum(n.get(c, 0) for c in range(g, end + 1))
            n[end] = tot
            groups.append(end)
            g += k
    fprime = groups[0] if groups else first
    mode_c, mode_n = fprime, n.get(fprime, 0)
    for c in range(fprime, last + 1):
        if n.get(c, 0) > mode_n:
            mode_c, mode_n = c, n[c]
    out = (' ' + title.ljust(60)[:60] + CRLF + ' ' + '  MM/DD/YYYY' + ' ' + '  HH:MM:SS  ' + CRLF + CRLF + CRLF +
           ' START LINE' + I(window[0], 4) + '; START PIXEL' + I(window[1], 4) + '; NO. LINES' + I(window[2], 4) +
           '; NO. PIXEL' + I(window[3], 4) + CRLF +
           ' LINE SKIP' + I(window[4], 5) + '; PIXEL SKIP' + I(window[5], 5) + CRLF + CRLF +
           ' MIN GRAY LEVEL' + I(lo, 6) + '; MAX GRAY LEVEL' + I(hi, 6) + '; MEAN GRAY LEVEL' + F(mean, 8, 1) + CRLF +
           ' MODE:  GRAY LEVEL' + I(label(mode_c), 6) + ' OCCURS' + F(mode_n, 13, 0) + ' TIMES' + CRLF +
           ' TOTAL PIXELS TESTED' + ' ' * 5 + F(len(values), 15, 0) + CRLF +
           ' LOW PIXELS' + I(below, 7) + '; HIGH PIXELS' + I(above, 7) + CRLF +
           ' PIXELS USED IN HISTOGRAM' + F(n_used, 15, 0) + CRLF + CRLF +
           ' VARIANCE ' + F(var, 10, 3) + ' STANDARD DEVIATION ' + F(sd, 10, 3) + CRLF +
           CRLF + CRLF + ' FREQUENCY HISTOGRAM-NORMALIZED TO 50' + CRLF + CRLF +
           ' GRAYL   FREQ   CUM% 0        20        40        60        80       100' + CRLF + CRLF +
           ' ' * 21 + AXIS + CRLF)
    cum = 0.0
    if n_used:
        for j in groups:
            cnt = n.get(j, 0)
            bar = (200 * cnt + 3 * mode_n) // (4 * mode_n) if mode_n else 0
            cum = f32(cum + f32(f32(f32(cnt) / f32(n_used)) * 100.0))
            if f32(0.1) <= cum <= f32(99.9):
                out += '*' + I(label(j), 7) + F(cnt, 7, 0) + F(cum, 6, 1) + '*' * bar + AXIS[bar:] + CRLF
    return out


# ---- Case folders.
def case(name, setup, stdin, stdout, files, status=None, absent=None, check=None):
    d = os.path.join(ROOT, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, 'expect', 'files'))
    with open(os.path.join(d, 'cmd'), 'w') as f:
        f.write('histogram\n')
    with open(os.path.join(d, 'setup'), 'w') as f:
        f.write(setup)
    with open(os.path.join(d, 'stdin'), 'wb') as f:
        f.write(stdin.encode())
    with open(os.path.join(d, 'expect', 'stdout'), 'wb') as f:
        f.write(stdout.encode())
    for fname, content in files.items():
        with open(os.path.join(d, 'expect', 'files', fname), 'wb') as f:
            f.write(content.encode())
    if status is not None:
        with open(os.path.join(d, 'expect', 'status'), 'w') as f:
            f.write(f'{status}\n')
    if absent:
        with open(os.path.join(d, 'expect', 'absent'), 'w') as f:
            f.write(''.join(a + '\n' for a in absent))
    if check:
        with open(os.path.join(d, 'check'), 'w') as f:
            f.write(check)


def main():
    os.makedirs(ROOT, exist_ok=True)

    # Worked example: 0, 0, 1, 3 in 2 lines of 2 pixels; bounds 0 and 3.
    t = 'WORKED EXAMPLE 0 0 1 3'
    case('worked-example',
         'mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100 --pattern list:0,0,1,3\n',
         'W.IMG\n0,0,0\n0,0,0\n' + t + '\n0 3\n1\nN\n',
         scr_open('W.IMG', 2, 2, 8) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 2, 2, 0, 0), [0, 0, 1, 3], 0, 3),
          'TELMIR.LOG': LOG_HEADING + log_open('W.IMG', (1, 2, 0, 2), (1, 2, 0, 2)) + log_job(t, 0, 3)})

    # Grouping: 0 to 9 in one line, class frequency 4; the answer "no" ends the run.
    t = 'GROUPS OF FOUR'
    vals = list(range(10))
    case('grouping',
         'mkimage G.IMG --bits 8 --pixels 10 --lines 1 --reclen 100 --pattern list:0,1,2,3,4,5,6,7,8,9\n',
         'G.IMG\n0,0,0\n0,0,0\n' + t + '\n0,9\n4\nno\n',
         scr_open('G.IMG', 1, 10, 8) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 1, 10, 0, 0), vals, 0, 9, 4),
          'TELMIR.LOG': LOG_HEADING + log_open('G.IMG', (1, 1, 0, 1), (1, 10, 0, 10)) + log_job(t, 0, 9)})

    # Rescaled mapping, bounds 0 and 10000, three jobs on the three lines of
    # one 16-bit image: 0 and 1 share class 1 (label 0); 9998 and 9999 share
    # class 9998 (label 9997), the three 10000s make class 9999 the mode
    # (label 9998) and class 10000 stays empty; class 5000 holds 5000 (label
    # 4999). The answers " N" and "YES" go on, "n" ends the run.
    rows = [[0, 1, 2, 3, 3], [9998, 9999, 10000, 10000, 10000], [4999, 5000, 5000, 5000, 5000]]
    titles = ['RESCALED LOW END', 'RESCALED HIGH END', 'RESCALED MIDDLE']
    answers = [' N', 'YES', 'n']
    stdin = ''
    scr = ''
    rep = ''
    log = ''
    for j in range(3):
        stdin += f'R.IMG\n{j + 1},1,0\n0,0,0\n{titles[j]}\n0 10000\n1\n{answers[j]}\n'
        scr += (scr_reenter(j + 1) if j else '') + scr_open('R.IMG', 3, 5, 16, line_open=j > 0) + SCR_TITLE + \
            SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER
        rep += block(titles[j], (j + 1, 1, 1, 5, 0, 0), rows[j], 0, 10000)
        log += LOG_HEADING + log_open('R.IMG', (j + 1, 1, 0, 1), (1, 5, 0, 5)) + log_job(titles[j], 0, 10000)
    case('rescaled-0-10000',
         'mkimage R.IMG --bits 16 --pixels 5 --lines 3 --reclen 100 '
         '--pattern list:' + ','.join(str(v) for r in rows for v in r) + '\n',
         stdin, scr + SCR_END, {'GRAYTABL.OUT': rep, 'TELMIR.LOG': log})

    # 16-bit values below zero and above 255, counted as signed.
    vals = [-5, 300, -32768, 1000, 257, 32767]
    t = 'SIGNED SIXTEEN BIT'
    case('signed-16bit',
         'mkimage S.IMG --bits 16 --pixels 3 --lines 2 --reclen 100 --pattern list:' +
         ','.join(map(str, vals)) + '\n',
         'S.IMG\n0,0,0\n0,0,0\n' + t + '\n0 400\n1\nN\n',
         scr_open('S.IMG', 2, 3, 16) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 2, 3, 0, 0), vals, 0, 400),
          'TELMIR.LOG': LOG_HEADING + log_open('S.IMG', (1, 2, 0, 2), (1, 3, 0, 3)) + log_job(t, 0, 400)})

    # Bounds refused twice, then accepted; the title is not asked again; "n" ends.
    t = 'BOUNDS ASKED AGAIN'
    case('bounds-errors',
         'mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100 --pattern list:0,0,1,3\n',
         'W.IMG\n0,0,0\n0,0,0\n' + t + '\n-1 5\n5 10001\n0 3\n1\nn\n',
         scr_open('W.IMG', 2, 2, 8) + SCR_TITLE + SCR_BOUNDS + SCR_NEGATIVE + SCR_BOUNDS_AGAIN + SCR_TOO_HIGH +
         SCR_BOUNDS_AGAIN + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 2, 2, 0, 0), [0, 0, 1, 3], 0, 3),
          'TELMIR.LOG': LOG_HEADING + log_open('W.IMG', (1, 2, 0, 2), (1, 2, 0, 2)) + log_job(t, 0, 3)})

    # Reversed bounds 300 and 100: accepted; 150 counts as low and high; no
    # pixel used, mode at the lower bound with count 0, no chart line.
    vals = [50, 150, 350]
    t = 'REVERSED BOUNDS'
    case('reversed-bounds',
         'mkimage V.IMG --bits 16 --pixels 3 --lines 1 --reclen 100 --pattern list:50,150,350\n',
         'V.IMG\n0,0,0\n0,0,0\n' + t + '\n300 100\n4\nN\n',
         scr_open('V.IMG', 1, 3, 16) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 1, 3, 0, 0), vals, 300, 100, 4),
          'TELMIR.LOG': LOG_HEADING + log_open('V.IMG', (1, 1, 0, 1), (1, 3, 0, 3)) + log_job(t, 300, 100)})

    # Three jobs in one run, three windows of one 8-bit image; the answers
    # "" (an empty line) and "Y" go on, "NO" ends the run.
    img = [[10, 11, 12], [11, 12, 12]]
    jobs = [
        ('WHOLE IMAGE', '0,0,0', '0,0,0', (1, 2, 0, 2), (1, 3, 0, 3), [10, 11, 12, 11, 12, 12], 10, 12, ''),
        ('LINE 2 PIXELS 2 AND 3', '2,1,0', '2,2,0', (2, 1, 0, 1), (2, 2, 0, 2), [12, 12], 0, 20, 'Y'),
        ('EVERY OTHER PIXEL', '0,0,0', '1,3,1', (1, 2, 0, 2), (1, 3, 1, 2), [10, 12, 11, 12], 11, 12, 'NO'),
    ]
    stdin = scr = rep = log = ''
    for j, (t, lw, pw, lrow, prow, vals, lo, hi, ans) in enumerate(jobs):
        stdin += f'T.IMG\n{lw}\n{pw}\n{t}\n{lo} {hi}\n1\n{ans}\n'
        scr += (scr_reenter(j + 1) if j else '') + scr_open('T.IMG', 2, 3, 8, line_open=j > 0) + SCR_TITLE + \
            SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER
        rep += block(t, (lrow[0], prow[0], lrow[3], prow[3], lrow[2], prow[2]), vals, lo, hi)
        log += LOG_HEADING + log_open('T.IMG', lrow, prow) + log_job(t, lo, hi)
    case('three-jobs',
         'mkimage T.IMG --bits 8 --pixels 3 --lines 2 --reclen 100 --pattern list:10,11,12,11,12,12\n',
         stdin, scr + SCR_END, {'GRAYTABL.OUT': rep, 'TELMIR.LOG': log})

    # An existing report: the message and EXIT 255 before any question; the
    # report and the log stay as they were.
    old_rep = ' AN EARLIER REPORT' + CRLF
    old_log = ' AN EARLIER LOG' + CRLF
    case('existing-report',
         "printf ' AN EARLIER REPORT\\r\\n' > GRAYTABL.OUT\nprintf ' AN EARLIER LOG\\r\\n' > TELMIR.LOG\n"
         'mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100\n',
         'W.IMG\n0,0,0\n0,0,0\nX\n0 3\n1\nN\n',
         ' RENAME or DELETE Text File GRAYTABL.OUT' + scr_exit(255),
         {'GRAYTABL.OUT': old_rep, 'TELMIR.LOG': old_log})

    # A missing image: the open error (status 2, no such file), then EXIT 3.
    case('missing-image',
         'true\n',
         'NOSUCH.IMG\n',
         'DISKIO:ENTER INPUT FILENAME ' + CRLF + CRLF + 'DISKIO: OPEN ERROR = ' + I(2, 3) + CRLF +
         'DISKIO:ERROR ON FILE ' + name16('NOSUCH.IMG') + scr_exit(3),
         {'GRAYTABL.OUT': '', 'TELMIR.LOG': LOG_HEADING})

    # An image that ends inside its last scanline: the read of line 8 fails,
    # EXIT 3 after the bounds, no class frequency question and no block.
    t = 'CUT SHORT'
    case('short-image',
         'mkimage C.IMG --bits 8 --pixels 100 --lines 8 --truncate 850\n',
         'C.IMG\n0,0,0\n0,0,0\n' + t + '\n0 255\n1\nN\n',
         scr_open('C.IMG', 8, 100, 8) + SCR_TITLE + SCR_BOUNDS + 'DISKIO:ERROR ON FILE ' + name16('C.IMG') +
         scr_exit(3),
         {'GRAYTABL.OUT': '',
          'TELMIR.LOG': LOG_HEADING + log_open('C.IMG', (1, 8, 0, 8), (1, 100, 0, 100)) + log_job(t, 0, 255)})

    # A large window: 512 x 400 pixels, lines of 255 and 254 in turn. The value
    # sum 52121600 is far past 2^24; mean, counts and chart stay exact.
    vals = ([255] * 512 + [254] * 512) * 200
    t = 'LARGE WINDOW'
    case('large-window',
         'mkimage L.IMG --bits 8 --pixels 512 --lines 400 --pattern rows:255,254\n',
         'L.IMG\n0,0,0\n0,0,0\n' + t + '\n0 255\n1\nN\n',
         scr_open('L.IMG', 400, 512, 8) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 400, 512, 0, 0), vals, 0, 255),
          'TELMIR.LOG': LOG_HEADING + log_open('L.IMG', (1, 400, 0, 400), (1, 512, 0, 512)) + log_job(t, 0, 255)})

    # 512 x 400 pixels of 255: the exact mean 255.0 (a single-precision
    # running sum would give a wrong mean); one class carries 100 percent.
    vals = [255] * (512 * 400)
    t = 'CONSTANT 255'
    case('large-constant',
         'mkimage K.IMG --bits 8 --pixels 512 --lines 400 --pattern const:255\n',
         'K.IMG\n0,0,0\n0,0,0\n' + t + '\n0 255\n1\nN\n',
         scr_open('K.IMG', 400, 512, 8) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t, (1, 1, 400, 512, 0, 0), vals, 0, 255),
          'TELMIR.LOG': LOG_HEADING + log_open('K.IMG', (1, 400, 0, 400), (1, 512, 0, 512)) + log_job(t, 0, 255)})

    # A title line of 70 characters keeps its first 60; no pixel lies between
    # the bounds: mean, variance and deviation 0, the mode at the lower bound
    # with count 0, no chart line. A class frequency of 0 is taken as 1.
    t70 = 'A TITLE OF SEVENTY CHARACTERS, OF WHICH ONLY THE FIRST SIXTY ARE KEPT: 1234'[:70]
    vals = [200, 201, 202]
    case('long-title-none-in-range',
         'mkimage N.IMG --bits 8 --pixels 3 --lines 1 --reclen 100 --pattern list:200,201,202\n',
         'N.IMG\n0,0,0\n0,0,0\n' + t70 + '\n0 100\n0\nN\n',
         scr_open('N.IMG', 1, 3, 8) + SCR_TITLE + SCR_BOUNDS + SCR_FREQ + SCR_ANOTHER + SCR_END,
         {'GRAYTABL.OUT': block(t70[:60], (1, 1, 1, 3, 0, 0), vals, 0, 100, 0),
          'TELMIR.LOG': LOG_HEADING + log_open('N.IMG', (1, 1, 0, 1), (1, 3, 0, 3)) + log_job(t70[:60], 0, 100)})


if __name__ == '__main__':
    main()
