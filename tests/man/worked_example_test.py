#!/usr/bin/env python3
"""The worked example of histogram(1) is what the program writes.

The page's STATISTICS section gives a window of 2 scanlines of 4 pixels
(1 2 2 3 / 3 3 7 12), bounds 0 and 9, and the report lines for the class
frequencies 1 and 2. This builds that image with mkimage, runs histogram
once per class frequency in a fresh folder and checks that each example
block's lines stand in GRAYTABL.OUT in order, each run of lines between
two "..." lines one after the other.

usage: worked_example_test.py SOURCE_DIR HISTOGRAM MKIMAGE"""
import os
import re
import subprocess
import sys
import tempfile

VALUES = "1,2,2,3,3,3,7,12"


def example_blocks(roff):
    """The .nf blocks of the Worked example subsection, as lists of runs of lines."""
    part = roff.split(".SS Worked example", 1)[1].split("\n.SH ", 1)[0] + "\n"
    blocks = []
    for body in re.findall(r"^\.nf\n(.*?)^\.fi\n", part, flags=re.S | re.M):
        runs, run = [], []
        for line in body.splitlines():
            if line.startswith(".ft"):
                continue
            if line == "\\&...":
                runs.append(run)
                run = []
                continue
            run.append(line.replace("\\-", "-").replace("\\e", "\\"))
        runs.append(run)
        blocks.append(runs)
    return blocks


def report(histogram, mkimage, frequency):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([mkimage, "EXAMPLE.IMG", "--bits", "8", "--pixels", "4", "--lines", "2", "--pattern",
                        "list:" + VALUES], cwd=folder, check=True)
        answers = "EXAMPLE.IMG\n0,0,0\n0,0,0\nWORKED EXAMPLE\n0 9\n%d\nN\n" % frequency
        subprocess.run([histogram], cwd=folder, input=answers.encode(), stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(folder, "GRAYTABL.OUT"), "rb") as f:
            return [line.rstrip("\r") for line in f.read().decode("ascii").split("\n")]


def holds(lines, runs):
    """Whether each run is a contiguous slice of `lines`, the runs in order."""
    at = 0
    for run in runs:
        while at + len(run) <= len(lines) and lines[at:at + len(run)] != run:
            at += 1
        if at + len(run) > len(lines):
            return False, run
        at += len(run)
    return True, None


def main():
    src_dir, histogram, mkimage = sys.argv[1:4]
    roff = open(os.path.join(src_dir, "man", "histogram.1"), encoding="utf-8").read()
    blocks = example_blocks(roff)
    if len(blocks) != 2:
        print("histogram.1: %d example blocks in the Worked example, 2 expected" % len(blocks))
        return 1
    failures = 0
    for frequency, runs in zip((1, 2), blocks):
        ok, missing = holds(report(histogram, mkimage, frequency), runs)
        if not ok:
            print("class frequency %d: these lines of the page are not in the report:" % frequency)
            print("\n".join(missing))
            failures += 1
    print("histogram.1: worked example checked (%d failures)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
