"""Independent reading of the suite's image files for the driver's tests.

An image is a file of records of L bytes: record 1 holds the header block
(128 little-endian 32-bit entries, the name as 16 characters in entries 8 to
11), record s + 1 holds scanline s. Written here from the file layout, apart
from the driver's code.
"""
import struct
import sys


def header(path):
    with open(path, "rb") as f:
        block = f.read(512)
    if len(block) < 512:
        return None
    return struct.unpack("<128i", block)


def readable(path):
    """The checks the suite's programs make before they read scanlines."""
    import os
    fcb = header(path)
    if fcb is None:
        return False
    f = lambda n: fcb[n - 1]
    bits, length, pixels, lines = f(25), f(12), f(23), f(24)
    if bits not in (8, 16) or f(1) not in (bits, -2):
        return False
    if not (1 <= f(2) <= 8192 and 1 <= pixels <= 8192):
        return False
    if not (1 <= f(3) <= 2**31 - 2 and 1 <= lines <= 2**31 - 2):
        return False
    if not (1 <= length <= 16384 and length >= pixels * bits // 8):
        return False
    need = max(-(-512 // length), lines + 1) * length
    return os.path.getsize(path) >= need


def pixels(path):
    """Every pixel, scanline by scanline, as a list of lists of ints."""
    fcb = header(path)
    bits, length, width, lines = fcb[24], fcb[11], fcb[22], fcb[23]
    rows = []
    with open(path, "rb") as f:
        for s in range(1, lines + 1):
            f.seek(s * length)
            rec = f.read(length)
            if bits == 8:
                rows.append(list(rec[:width]))
            else:
                rows.append(list(struct.unpack("<%dh" % width, rec[:2 * width])))
    return rows


if __name__ == "__main__":
    what, *paths = sys.argv[1:]
    if what == "readable":
        for p in paths:
            print("%s %s" % ("yes" if readable(p) else "no", p))
    elif what == "mean":
        rows = pixels(paths[0])
        values = [v for r in rows for v in r]
        print("%d %d %.4f" % (min(values), max(values), sum(values) / len(values)))
