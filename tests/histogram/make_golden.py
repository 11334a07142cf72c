#!/usr/bin/env python3
"""Writes the golden cases of the histogram program into
tests/golden/cases/histogram/.

The screen and the run log come from the shared console model
(tests/golden/model.py). The report blocks come from a witness of the job's
arithmetic written here as the formulas read, independent of the program:

- pixels sorted below, above and within the bounds; counts and the value sum
  exact;
- class = v + 1 (direct) or trunc(v * S + O) (rescaled, S, O, T and U each
  rounded to single when stored); the gray level shown is c - 1 or
  trunc(c * T + U);
- mean = value sum / N and the spread from the ungrouped classes, every
  single-precision operation rounded (f32 below);
- groups of K classes whose totals go to the group's last class; the mode the
  first class from F' holding the greatest count;
- bar = trunc((n / mode count * 100 + 1.5) / 2), formed in double with the
  mode count as stored in single;
- cum = cum + n / N * 100, formed in double with N and cum widened from
  single, the total rounded to single; a line for 0.1 <= cum <= 99.9 (both
  thresholds in single).

Five cases are literal: the worked example (0, 0, 1, 3), the grouping example
(0 to 9, class frequency 4) and three chart cases on the borders of the
arithmetic have their report blocks typed out below from the values worked out
by hand; the witness must agree with every one of them, and with the checks in
self_checks(), before anything is written.

Run it again after changing a case: python3 tests/histogram/make_golden.py
"""

import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'golden'))
from model import (CRLF, DATE, TIME, F, I, Screen, diskio_file_error, diskio_input, free,  # noqa: E402
                   diskio_open_error, file_text, log_heading, log_input_open, write_case)

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'golden', 'cases', 'histogram')
LOG_TITLE = '!!!!! HISTOGRAM !!!!!' + ' ' * 8
AXIS = ''.join('+' if i % 10 == 0 else ' ' for i in range(51))


def f32(x):
    """Rounded to single precision."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


# ---- The witness: one job's report block from the window's values.

def witness(values, lo, hi, k=1):
    """The numbers of one job: a dict of everything the block shows."""
    k = max(k, 1)  # a class frequency below 1 is taken as 1
    rng = abs(hi - lo) + 1
    below = sum(1 for v in values if v < lo)
    above = sum(1 for v in values if v > hi)
    inr = [v for v in values if lo <= v <= hi]
    used = len(values) - below - above if lo <= hi else 0
    if rng >= 10000:
        S = f32(10000.0 / f32(rng))
        O = f32(1.0 - S * lo)
        T = f32(f32(rng) / 10000.0)
        U = f32(lo - T)

        def cls(v):
            return min(max(math.trunc(v * S + O), 1), 10000)

        def label(c):
            return math.trunc(c * T + U)

        first, last = 1, 10000
    else:
        def cls(v):
            return v + 1

        def label(c):
            return c - 1

        first, last = lo + 1, hi + 1
    n = {}
    for v in inr:
        n[cls(v)] = n.get(cls(v), 0) + 1
    mean = f32(f32(sum(inr)) / f32(used)) if used else 0.0
    sq = s = 0.0
    for c in range(first, last + 1):
        sq = f32(sq + float(c) * c * n.get(c, 0))
        s = f32(s + float(c) * n.get(c, 0))
    if used >= 2:
        fn = f32(used)
        var = max(f32(f32(f32(fn * sq) - f32(s * s)) / f32(f32(fn - 1) * fn)), 0.0)
    else:
        var = 0.0
    groups = []
    if first <= last:
        for g in range(first, last + 1, k):
            end = min(g + k - 1, last)
            n[end] = sum(n.get(c, 0) for c in range(g, end + 1))
            groups.append(end)
    fprime = groups[0] if groups else first
    mode_c, mode_n = fprime, n.get(fprime, 0)
    for c in range(fprime, last + 1):
        if n.get(c, 0) > mode_n:
            mode_c, mode_n = c, n[c]
    chart = []
    cum = 0.0
    if used:
        for j in groups:
            cnt = n.get(j, 0)
            bar = math.trunc((cnt / f32(mode_n) * 100 + 1.5) / 2) if mode_n else 0
            cum = f32(cum + cnt / f32(used) * 100)
            if f32(0.1) <= cum <= f32(99.9):
                chart.append(chart_line(label(j), cnt, F(cum, 6, 1), min(bar, 51)))
    return {'mean': F(mean, 8, 1), 'mode': label(mode_c), 'mode_n': mode_n, 'tested': len(values), 'low': below,
            'high': above, 'used': used, 'var': F(var, 10, 3), 'sd': F(f32(math.sqrt(var)), 10, 3), 'chart': chart}


def chart_line(gray, count, cum_text, bar):
    """(A1,I7,F7.0,F6.1,51A1): the mark, the gray level, the count, the
    cumulative percentage as printed, and `bar` stars over the axis."""
    return '*' + I(gray, 7) + F(count, 7, 0) + cum_text + '*' * bar + AXIS[bar:]


def block(title, window, lo, hi, r):
    """The report block of one job. window = (FCB5, FCB4, FCB3, FCB2, FCB7,
    FCB6); r the numbers (from the witness, or typed)."""
    return file_text([
        ' ' + title.ljust(60)[:60], ' ' + DATE + ' ' + TIME, '', '',
        ' START LINE' + I(window[0], 4) + '; START PIXEL' + I(window[1], 4) + '; NO. LINES' + I(window[2], 4) +
        '; NO. PIXEL' + I(window[3], 4),
        ' LINE SKIP' + I(window[4], 5) + '; PIXEL SKIP' + I(window[5], 5), '',
        ' MIN GRAY LEVEL' + I(lo, 6) + '; MAX GRAY LEVEL' + I(hi, 6) + '; MEAN GRAY LEVEL' + r['mean'],
        ' MODE:  GRAY LEVEL' + I(r['mode'], 6) + ' OCCURS' + F(r['mode_n'], 13, 0) + ' TIMES',
        ' TOTAL PIXELS TESTED' + ' ' * 5 + F(r['tested'], 15, 0),
        ' LOW PIXELS' + I(r['low'], 7) + '; HIGH PIXELS' + I(r['high'], 7),
        ' PIXELS USED IN HISTOGRAM' + F(r['used'], 15, 0), '',
        ' VARIANCE ' + r['var'] + ' STANDARD DEVIATION ' + r['sd'],
        '', '', ' FREQUENCY HISTOGRAM-NORMALIZED TO 50', '',
        ' GRAYL   FREQ   CUM% 0        20        40        60        80       100', '',
        ' ' * 21 + AXIS] + r['chart'])


def witnessed_block(title, window, values, lo, hi, k=1):
    return block(title, window, lo, hi, witness(values, lo, hi, k))


def literal_block(title, window, values, lo, hi, k, typed):
    """A block whose numbers are typed by hand; the witness must agree."""
    got = witness(values, lo, hi, k)
    if got != typed:
        raise SystemExit(f'witness disagrees with the typed values of "{title}":\n  typed {typed}\n  witness {got}')
    return block(title, window, lo, hi, typed)


def self_checks():
    """Worked values the witness must reproduce."""
    # The bar in double: 29 of a mode of 200 gives 7.999999999999999, 7 stars.
    assert math.trunc((29 / f32(200) * 100 + 1.5) / 2) == 7
    assert math.trunc((1 / f32(8) * 100 + 1.5) / 2) == 7
    # 47 of 80 is 58.75 exactly in double; shown with one decimal, a tie to even.
    assert f32(0.0 + 47 / f32(80) * 100) == 58.75 and F(58.75, 6, 1) == '  58.8'
    # Three single pixels in 3000 reach 0.1 exactly as the threshold holds it.
    cum = 0.0
    for _ in range(3):
        cum = f32(cum + 1 / f32(3000) * 100)
    assert cum == f32(0.1)
    # Layout items: I4 of 12345, I5 of -1, F8.1 of 127.46, F15.0 of 0.
    assert (I(12345, 4), I(-1, 5), F(127.46, 8, 1), F(0, 15, 0)) == ('****', '   -1', '   127.5', ' ' * 13 + '0.')
    # The rescaled mapping of 0 to 10000: 0 and 1 share class 1, class 5000 is labelled 4999.
    w = witness([0, 1, 5000, 5000, 5000], 0, 10000)
    assert (w['mode'], w['mode_n'], w['chart'][0][:21]) == (4999, 3, '*      0     2.  40.0'), w['mode']


# ---- The dialogue.

def job_screen(scr, name, lines, pixels, bits, frequency=True):
    """One job's questions on the screen, DISKIO's to the class frequency."""
    diskio_input(scr, name, lines, pixels, bits)
    scr.ask(' TITLE FOR OUTPUT (60 CHARACTERS) ')
    scr.recs(['', ' INPUT MIN AND MAX DENSITY VALUES   *']).read()
    if frequency:
        scr.ask(' ENTER CLASS FREQUENCY   ')
    return scr


def another(scr):
    return scr.recs(['', ' PROCESS ANOTHER FILE ? YES OR NO  *']).read()


def log_job(title, lo, hi):
    return ['', '', ' ' * 8 + 'OUTPUT TITLE', '', ' ' * 8 + title.ljust(60)[:60], '',
            ' ' * 8 + ' MIN AND MAX DN' + I(lo, 5) + '   ' + I(hi, 5)]


def whole(name, lines, pixels):
    """The window table of a whole image."""
    return log_input_open(name, (1, lines, 0, lines), (1, pixels, 0, pixels))


def one_job_case(case, name, bits, pixels, lines, values, title, lo, hi, k, typed, answer='N', reclen=100,
                 bounds=' '):
    """A run of one job over a whole image holding `values`, ended by
    `answer`, the bounds typed with `bounds` between them; the report block
    from the numbers `typed` by hand (the witness must agree)."""
    scr = another(job_screen(Screen(), name, lines, pixels, bits)).stop('HISTOGRAM')
    report = literal_block(title, (1, 1, lines, pixels, 0, 0), values, lo, hi, k, typed)
    write_case(ROOT, case, 'histogram', scr.text(),
               setup=f'mkimage {name} --bits {bits} --pixels {pixels} --lines {lines} --reclen {reclen} '
                     f'--pattern list:' + ','.join(map(str, values)) + '\n',
               stdin=f'{name}\n0,0,0\n0,0,0\n{title}\n{lo}{bounds}{hi}\n{k}\n{answer}\n',
               files={'GRAYTABL.OUT': report,
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole(name, lines, pixels) +
                                              log_job(title, lo, hi))})


def stars(n):
    return '*' * n


def literal_cases():
    # The worked example: 0, 0, 1, 3 in 2 lines of 2 pixels; bounds 0 and 3.
    t = 'WORKED EXAMPLE 0 0 1 3'
    one_job_case('worked-example', 'W.IMG', 8, 2, 2, [0, 0, 1, 3], t, 0, 3, 1, {
                     'mean': '     1.0', 'mode': 0, 'mode_n': 2, 'tested': 4, 'low': 0, 'high': 0, 'used': 4,
                     'var': '     2.000', 'sd': '     1.414', 'chart': [
                         '*      0     2.  50.0' + stars(50) + '+',
                         '*      1     1.  75.0' + stars(25) + '     +         +         +',
                         '*      2     0.  75.0' + '+         +         +         +         +         +']})

    # Grouping: 0 to 9 in one line, class frequency 4; the answer "no" ends the run.
    t = 'GROUPS OF FOUR'
    one_job_case('grouping', 'G.IMG', 8, 10, 1, list(range(10)), t, 0, 9, 4, {
                     'mean': '     4.5', 'mode': 3, 'mode_n': 4, 'tested': 10, 'low': 0, 'high': 0, 'used': 10,
                     'var': '     9.167', 'sd': '     3.028', 'chart': [
                         '*      3     4.  40.0' + stars(50) + '+',
                         '*      7     4.  80.0' + stars(50) + '+']}, answer='no', bounds=',')

    # 47 pixels of 1 and 33 of 2 in one scanline of 80: 47 / 80 x 100 is
    # 58.75 exactly, shown as 58.8 (the tie rounded to even). Mean 113 / 80,
    # class sums 193 and 485, variance 1551 / 6320.
    t = 'CUMULATIVE 58.75 SHOWN 58.8'
    vals = [1] * 47 + [2] * 33
    one_job_case('cum-tie-47-of-80', 'T.IMG', 8, 80, 1, vals, t, 1, 2, 1, {
                     'mean': '     1.4', 'mode': 1, 'mode_n': 47, 'tested': 80, 'low': 0, 'high': 0, 'used': 80,
                     'var': '     0.245', 'sd': '     0.495', 'chart': [
                         '*      1    47.  58.8' + stars(50) + '+']})

    # 100 x 30: one pixel each of 1, 2 and 3, the other 2997 of 10. After gray
    # level 3 the total is 0.1 as the threshold holds it, so the lines of 3 to 9
    # are shown (9 to 4 empty); 10 completes the 100 percent. Value sum 29976,
    # class sums 32976 and 362666 (N x sq rounds to 1087997952 in single).
    t = 'CUMULATIVE REACHES 0.1 AT GRAY LEVEL 3'
    vals = [1, 2, 3] + [10] * 2997
    empty_bar = '+         +         +         +         +         +'
    one_job_case('cum-threshold-3-of-3000', 'H.IMG', 8, 100, 30, vals, t, 1, 10, 1, {
                     'mean': '    10.0', 'mode': 10, 'mode_n': 2997, 'tested': 3000, 'low': 0, 'high': 0,
                     'used': 3000, 'var': '     0.065', 'sd': '     0.254', 'chart': [
                         '*      3     1.   0.1' + empty_bar,
                         '*      4     0.   0.1' + empty_bar,
                         '*      5     0.   0.1' + empty_bar,
                         '*      6     0.   0.1' + empty_bar,
                         '*      7     0.   0.1' + empty_bar,
                         '*      8     0.   0.1' + empty_bar,
                         '*      9     0.   0.1' + empty_bar]})

    # One scanline of 229: 29 of 1, 200 of 2. Gray level 1's bar is
    # (29 / 200 x 100 + 1.5) / 2, in double 7.999999999999999: 7 stars.
    # 29 / 229 x 100 = 12.66; mean 429 / 229; variance 5800 / 52212.
    t = 'BAR OF 29 AGAINST 200'
    vals = [1] * 29 + [2] * 200
    one_job_case('bar-29-of-200', 'B.IMG', 8, 229, 1, vals, t, 1, 2, 1, {
                     'mean': '     1.9', 'mode': 2, 'mode_n': 200, 'tested': 229, 'low': 0, 'high': 0, 'used': 229,
                     'var': '     0.111', 'sd': '     0.333', 'chart': [
                         '*      1    29.  12.7' + stars(7) + '   +         +         +         +         +']},
                 reclen=229)


def witnessed_cases():
    # Rescaled mapping, bounds 0 and 10000, three jobs on the three lines of
    # one 16-bit image: 0 and 1 share class 1 (label 0); 9998 and 9999 share
    # class 9998 (label 9997), the three 10000s make class 9999 the mode
    # (label 9998) and class 10000 stays empty; class 5000 holds 5000 (label
    # 4999). The answers " N" and "YES" go on, "n" ends the run.
    rows = [[0, 1, 2, 3, 3], [9998, 9999, 10000, 10000, 10000], [4999, 5000, 5000, 5000, 5000]]
    titles = ['RESCALED LOW END', 'RESCALED HIGH END', 'RESCALED MIDDLE']
    answers = [' N', 'YES', 'n']
    stdin = rep = ''
    scr = Screen()
    log = []
    for j in range(3):
        stdin += f'R.IMG\n{j + 1},1,0\n0,0,0\n{titles[j]}\n0 10000\n1\n{answers[j]}\n'
        if j:
            scr.recs(['', '  RE-ENTER ALL WINDOW PARAMETERS, JOB ' + I(j + 1, 4)])
        another(job_screen(scr, 'R.IMG', 3, 5, 16))
        rep += witnessed_block(titles[j], (j + 1, 1, 1, 5, 0, 0), rows[j], 0, 10000)
        log += log_heading(LOG_TITLE) + log_input_open('R.IMG', (j + 1, 1, 0, 1), (1, 5, 0, 5)) + \
            log_job(titles[j], 0, 10000)
    write_case(ROOT, 'rescaled-0-10000', 'histogram', scr.stop('HISTOGRAM').text(),
               setup='mkimage R.IMG --bits 16 --pixels 5 --lines 3 --reclen 100 '
                     '--pattern list:' + ','.join(str(v) for r in rows for v in r) + '\n',
               stdin=stdin, files={'GRAYTABL.OUT': rep, 'TELMIR.LOG': file_text(log)})

    # 16-bit values below zero and above 255, counted as signed.
    vals = [-5, 300, -32768, 1000, 257, 32767]
    t = 'SIGNED SIXTEEN BIT'
    scr = another(job_screen(Screen(), 'S.IMG', 2, 3, 16)).stop('HISTOGRAM')
    write_case(ROOT, 'signed-16bit', 'histogram', scr.text(),
               setup='mkimage S.IMG --bits 16 --pixels 3 --lines 2 --reclen 100 --pattern list:' +
                     ','.join(map(str, vals)) + '\n',
               stdin='S.IMG\n0,0,0\n0,0,0\n' + t + '\n0 400\n1\nN\n',
               files={'GRAYTABL.OUT': witnessed_block(t, (1, 1, 2, 3, 0, 0), vals, 0, 400),
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('S.IMG', 2, 3) + log_job(t, 0, 400))})

    # Bounds refused twice, then accepted; the title is not asked again; "n" ends.
    t = 'BOUNDS ASKED AGAIN'
    scr = Screen()
    diskio_input(scr, 'W.IMG', 2, 2, 8)
    scr.ask(' TITLE FOR OUTPUT (60 CHARACTERS) ')
    scr.recs(['', ' INPUT MIN AND MAX DENSITY VALUES   *']).read()
    scr.rec(' ERROR!  MIN OR MAX DENSITY LESS THAN ZERO.            THE PROGRAM DOES NOT ALLOW NEGATIVE NUMBERS.')
    scr.recs(['', ' INPUT MIN AND MAX DENSITY VALUES   *']).read()
    scr.recs(['', ' ERROR! MAX. DENSITY > 10000!'])
    scr.recs(['', ' INPUT MIN AND MAX DENSITY VALUES   *']).read()
    scr.ask(' ENTER CLASS FREQUENCY   ')
    another(scr).stop('HISTOGRAM')
    write_case(ROOT, 'bounds-errors', 'histogram', scr.text(),
               setup='mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100 --pattern list:0,0,1,3\n',
               stdin='W.IMG\n0,0,0\n0,0,0\n' + t + '\n-1 5\n5 10001\n0 3\n1\nn\n',
               files={'GRAYTABL.OUT': witnessed_block(t, (1, 1, 2, 2, 0, 0), [0, 0, 1, 3], 0, 3),
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('W.IMG', 2, 2) + log_job(t, 0, 3))})

    # Reversed bounds 300 and 100: accepted; 150 counts as low and high; no
    # pixel used, mode at the lower bound with count 0, no chart line.
    vals = [50, 150, 350]
    t = 'REVERSED BOUNDS'
    scr = another(job_screen(Screen(), 'V.IMG', 1, 3, 16)).stop('HISTOGRAM')
    write_case(ROOT, 'reversed-bounds', 'histogram', scr.text(),
               setup='mkimage V.IMG --bits 16 --pixels 3 --lines 1 --reclen 100 --pattern list:50,150,350\n',
               stdin='V.IMG\n0,0,0\n0,0,0\n' + t + '\n300 100\n4\nN\n',
               files={'GRAYTABL.OUT': witnessed_block(t, (1, 1, 1, 3, 0, 0), vals, 300, 100, 4),
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('V.IMG', 1, 3) +
                                              log_job(t, 300, 100))})

    # Three jobs in one run, three windows of one 8-bit image; the answers
    # "" (an empty line) and "Y" go on, "NO" ends the run.
    jobs = [
        ('WHOLE IMAGE', '0,0,0', '0,0,0', (1, 2, 0, 2), (1, 3, 0, 3), [10, 11, 12, 11, 12, 12], 10, 12, ''),
        ('LINE 2 PIXELS 2 AND 3', '2,1,0', '2,2,0', (2, 1, 0, 1), (2, 2, 0, 2), [12, 12], 0, 20, 'Y'),
        ('EVERY OTHER PIXEL', '0,0,0', '1,3,1', (1, 2, 0, 2), (1, 3, 1, 2), [10, 12, 11, 12], 11, 12, 'NO'),
    ]
    stdin = rep = ''
    scr = Screen()
    log = []
    for j, (t, lw, pw, lrow, prow, vals, lo, hi, ans) in enumerate(jobs):
        stdin += f'T.IMG\n{lw}\n{pw}\n{t}\n{lo} {hi}\n1\n{ans}\n'
        if j:
            scr.recs(['', '  RE-ENTER ALL WINDOW PARAMETERS, JOB ' + I(j + 1, 4)])
        another(job_screen(scr, 'T.IMG', 2, 3, 8))
        rep += witnessed_block(t, (lrow[0], prow[0], lrow[3], prow[3], lrow[2], prow[2]), vals, lo, hi)
        log += log_heading(LOG_TITLE) + log_input_open('T.IMG', lrow, prow) + log_job(t, lo, hi)
    write_case(ROOT, 'three-jobs', 'histogram', scr.stop('HISTOGRAM').text(),
               setup='mkimage T.IMG --bits 8 --pixels 3 --lines 2 --reclen 100 --pattern list:10,11,12,11,12,12\n',
               stdin=stdin, files={'GRAYTABL.OUT': rep, 'TELMIR.LOG': file_text(log)})

    # An existing report: the message and EXIT 255 before any question; the
    # report and the log stay as they were.
    scr = Screen().recs(free(' RENAME or DELETE Text File GRAYTABL.OUT')).exit(255)
    write_case(ROOT, 'existing-report', 'histogram', scr.text(),
               setup="printf ' AN EARLIER REPORT\\r\\n' > GRAYTABL.OUT\nprintf ' AN EARLIER LOG\\r\\n' > TELMIR.LOG\n"
                     'mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100\n',
               stdin='W.IMG\n0,0,0\n0,0,0\nX\n0 3\n1\nN\n',
               files={'GRAYTABL.OUT': ' AN EARLIER REPORT' + CRLF, 'TELMIR.LOG': ' AN EARLIER LOG' + CRLF})

    # A missing image: the open error (status 2, no such file), then EXIT 3;
    # the report this run created holds no byte and is removed.
    scr = Screen().ask(' DISKIO:ENTER INPUT FILENAME ')
    diskio_open_error(scr, 2, 'NOSUCH.IMG').exit(3)
    write_case(ROOT, 'missing-image', 'histogram', scr.text(), setup='true\n', stdin='NOSUCH.IMG\n',
               files={'TELMIR.LOG': file_text(log_heading(LOG_TITLE))}, absent=['GRAYTABL.OUT'])

    # An image that ends inside its last scanline: the read of line 8 fails,
    # EXIT 3 after the bounds, no class frequency question and no block (and
    # so no report).
    t = 'CUT SHORT'
    scr = job_screen(Screen(), 'C.IMG', 8, 100, 8, frequency=False)
    diskio_file_error(scr, 'C.IMG').exit(3)
    write_case(ROOT, 'short-image', 'histogram', scr.text(),
               setup='mkimage C.IMG --bits 8 --pixels 100 --lines 8 --truncate 850\n',
               stdin='C.IMG\n0,0,0\n0,0,0\n' + t + '\n0 255\n1\nN\n',
               files={'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('C.IMG', 8, 100) + log_job(t, 0, 255))},
               absent=['GRAYTABL.OUT'])

    # A large window: 512 x 400 pixels, lines of 255 and 254 in turn. The value
    # sum 52121600 is far past 2^24; mean, counts and chart stay exact.
    for case, name, pattern, vals, t in (
            ('large-window', 'L.IMG', 'rows:255,254', ([255] * 512 + [254] * 512) * 200, 'LARGE WINDOW'),
            # 512 x 400 pixels of 255: the exact mean 255.0 (a single-precision
            # running sum would give a wrong mean); one class carries 100 percent.
            ('large-constant', 'K.IMG', 'const:255', [255] * (512 * 400), 'CONSTANT 255')):
        scr = another(job_screen(Screen(), name, 400, 512, 8)).stop('HISTOGRAM')
        write_case(ROOT, case, 'histogram', scr.text(),
                   setup=f'mkimage {name} --bits 8 --pixels 512 --lines 400 --pattern {pattern}\n',
                   stdin=f'{name}\n0,0,0\n0,0,0\n{t}\n0 255\n1\nN\n',
                   files={'GRAYTABL.OUT': witnessed_block(t, (1, 1, 400, 512, 0, 0), vals, 0, 255),
                          'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole(name, 400, 512) +
                                                  log_job(t, 0, 255))})

    # A title line of 70 characters keeps its first 60; no pixel lies between
    # the bounds: mean, variance and deviation 0, the mode at the lower bound
    # with count 0, no chart line. A class frequency of 0 is taken as 1.
    t70 = 'A TITLE OF SEVENTY CHARACTERS, OF WHICH ONLY THE FIRST SIXTY ARE KEPT: 1234'[:70]
    vals = [200, 201, 202]
    scr = another(job_screen(Screen(), 'N.IMG', 1, 3, 8)).stop('HISTOGRAM')
    write_case(ROOT, 'long-title-none-in-range', 'histogram', scr.text(),
               setup='mkimage N.IMG --bits 8 --pixels 3 --lines 1 --reclen 100 --pattern list:200,201,202\n',
               stdin='N.IMG\n0,0,0\n0,0,0\n' + t70 + '\n0 100\n0\nN\n',
               files={'GRAYTABL.OUT': witnessed_block(t70[:60], (1, 1, 1, 3, 0, 0), vals, 0, 100, 0),
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('N.IMG', 1, 3) +
                                              log_job(t70[:60], 0, 100))})


W_JOB = 'WORKED EXAMPLE 0 0 1 3'
W_STDIN = 'W.IMG\n0,0,0\n0,0,0\n' + W_JOB + '\n0 3\n1\nN\n'
W_SETUP = 'mkimage W.IMG --bits 8 --pixels 2 --lines 2 --reclen 100 --pattern list:0,0,1,3\n'


def worked_run(scr):
    """The screen of a run of the worked example's job."""
    return another(job_screen(scr, 'W.IMG', 2, 2, 8)).stop('HISTOGRAM')


def failed_run_cases():
    """A run that writes no block leaves no report behind, whichever way it
    ends, so the next run in the folder works; a report with a block stays."""
    w_block = witnessed_block(W_JOB, (1, 1, 2, 2, 0, 0), [0, 0, 1, 3], 0, 3)
    w_log = log_heading(LOG_TITLE) + whole('W.IMG', 2, 2) + log_job(W_JOB, 0, 3)

    # The input ends at the title question: the run-time error report.
    scr = Screen()
    diskio_input(scr, 'W.IMG', 2, 2, 8)
    scr.ask(' TITLE FOR OUTPUT (60 CHARACTERS) ')
    scr.out.append('Runtime error: READ on unit 5: end of input' + CRLF)
    write_case(ROOT, 'input-ends-at-title', 'histogram', scr.text(), setup=W_SETUP, stdin='W.IMG\n0,0,0\n0,0,0\n',
               status=2, files={'TELMIR.LOG': file_text(log_heading(LOG_TITLE) + whole('W.IMG', 2, 2))},
               absent=['GRAYTABL.OUT'])

    # After a run stopped by a missing image, and one whose input ended at
    # once, the next run creates its report and writes its block.
    write_case(ROOT, 'after-failed-runs', 'histogram', worked_run(Screen()).text(),
               setup=W_SETUP + 'printf \'NOSUCH.IMG\\n\' | histogram > /dev/null\n'
                     'test ! -e GRAYTABL.OUT\n'
                     'histogram < /dev/null > /dev/null || true\n'
                     'test ! -e GRAYTABL.OUT\n',
               stdin=W_STDIN,
               files={'GRAYTABL.OUT': w_block,
                      'TELMIR.LOG': file_text(log_heading(LOG_TITLE) * 2 + w_log)})

    # Runs stopped by SIGINT, SIGTERM and SIGHUP while they wait for the
    # title: each leaves no report; then a run works.
    write_case(ROOT, 'after-signals-at-a-question', 'histogram', worked_run(Screen()).text(),
               setup=W_SETUP + """for sig in INT TERM HUP; do
  coproc run { exec histogram 2>&1; }
  printf 'W.IMG\\n0,0,0\\n0,0,0\\n' >&"${run[1]}"
  asked=no
  while IFS= read -r -t 60 line <&"${run[0]}"; do
    if [[ $line == 'TITLE FOR OUTPUT (60 CHARACTERS) '$'\\r' ]]; then asked=yes; break; fi
  done
  test $asked = yes
  test -e GRAYTABL.OUT
  pid=$run_PID
  kill -s $sig $pid
  wait $pid || true
  test ! -e GRAYTABL.OUT
done
rm TELMIR.LOG
""",
               stdin=W_STDIN, files={'GRAYTABL.OUT': w_block, 'TELMIR.LOG': file_text(w_log)})

    # Two jobs, the second stopped by a missing image: the report keeps the
    # first job's block.
    scr = Screen()
    another(job_screen(scr, 'W.IMG', 2, 2, 8))
    scr.recs(['', '  RE-ENTER ALL WINDOW PARAMETERS, JOB ' + I(2, 4)])
    scr.ask(' DISKIO:ENTER INPUT FILENAME ')
    diskio_open_error(scr, 2, 'NOSUCH.IMG').exit(3)
    write_case(ROOT, 'second-job-fails', 'histogram', scr.text(), setup=W_SETUP,
               stdin=W_STDIN.replace('\nN\n', '\nY\n') + 'NOSUCH.IMG\n',
               files={'GRAYTABL.OUT': w_block, 'TELMIR.LOG': file_text(w_log + log_heading(LOG_TITLE))})


def main():
    self_checks()
    os.makedirs(ROOT, exist_ok=True)
    literal_cases()
    witnessed_cases()
    failed_run_cases()


if __name__ == '__main__':
    main()
