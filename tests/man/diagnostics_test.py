#!/usr/bin/env python3
"""Every message a program can write is on its manual page.

The messages are taken from the sources the program is built from: the texts
of its screen writes (layout texts in quotes and free-layout texts), the
reasons of its run-time error reports, its own message constants, and the
texts of the standard-error notices of the display programs and of the start
and end of every program. Each must appear in the page (its roff source
without font escapes, blanks collapsed); the error messages (texts holding
ERROR, Runtime error or a notice of standard error) must appear in the
DIAGNOSTICS section, which must exist, beside a SEE ALSO naming imginfo.

usage: diagnostics_test.py SOURCE_DIR PROGRAM"""
import glob
import os
import re
import sys

LIT = r'"(?:[^"\\]|\\.)*"'
LITS = r'((?:' + LIT + r'\s*)+)'

DIALOGUE_LIBRARY = ["imgio/src/diskio_open.cpp", "imgio/src/diskio_transfer.cpp", "imgio/src/diskio_window.cpp",
                    "imgio/src/runlog.cpp", "imgio/src/textio_streams.cpp", "imgio/src/program.cpp"]
SOURCES = {
    "histogram": ["histogram/*.cpp"] + DIALOGUE_LIBRARY,
    "rerow": ["rerow/*.cpp"] + DIALOGUE_LIBRARY,
    "nohead": ["nohead/*.cpp"] + DIALOGUE_LIBRARY,
    "fcbedit": ["fcbedit/*.cpp", "fcbedit/*.hpp", "imgio/src/runlog.cpp", "imgio/src/textio_streams.cpp",
                "imgio/src/program.cpp"],
    "rgbshow": ["display/rgbshow.cpp", "display/src/*.cpp", "imgio/src/program.cpp"],
    "grayshow": ["display/grayshow.cpp", "display/src/*.cpp", "imgio/src/program.cpp"],
}
# Texts of the shared code that a program can never reach.
OUTPUT_PATH = ["DISKIO:ENTER OUTPUT FILENAME", "DISKIO: CREATE ERROR =", "OUTPUT RECORD LENGTH TOO SHORT [100 BYTE MIN]",
               "CURRENT OUTPUT RECORD =", "DISKIO(", "WRITE ERROR"]
UNREACHABLE = {"histogram": OUTPUT_PATH, "nohead": OUTPUT_PATH, "fcbedit": ["UNABLE TO OPEN LOG FILE"]}
# The colour program has no gray picture and the gray one no colour picture; both list each other's
# band prompts only where they share code.
SHARED_DISPLAY_ONLY = {"rgbshow": ["Image Filename = "], "grayshow": ["Image Filename   RED = ",
                                                                      "Image Filename GREEN = ",
                                                                      "Image Filename  BLUE = "]}


def literal_text(lits):
    out = ""
    for m in re.finditer(LIT, lits):
        body = m.group(0)[1:-1]
        body = re.sub(r'\\x[0-9a-fA-F]{2}', ' ', body)
        body = body.replace('\\n', '\n').replace('\\r', '\r').replace('\\"', '"').replace('\\\\', '\\')
        out += body
    return out


def layout_texts(layout):
    """The quoted texts of a layout such as (1X,'DISKIO: OPEN ERROR = ',I3)."""
    return [m.group(1).replace("''", "'") for m in re.finditer(r"'((?:[^']|'')*)'", layout)]


def clean(text):
    return re.sub(r'\s+', ' ', text).strip()


def messages(src_dir, program):
    found = []  # (text, is_error)
    for pattern in SOURCES[program]:
        for path in sorted(glob.glob(os.path.join(src_dir, pattern))):
            code = open(path, encoding="utf-8").read()
            code = re.sub(r'^\s*//.*$', '', code, flags=re.M)
            for m in re.finditer(r'\bwrite(?:_free)?\(\s*(?:imgio::)?k(?:Screen|Default)\s*,\s*' + LITS, code):
                text = literal_text(m.group(1))
                pieces = layout_texts(text) if text.startswith("(") else [text]
                found += [(p, "ERROR" in p) for p in pieces]
            for m in re.finditer(r'runtime_error\(\s*"(OPEN|READ|WRITE)"\s*,[^;]*?,\s*' + LITS + r'\)', code):
                found.append((literal_text(m.group(2)), True))
            if not path.startswith(os.path.join(src_dir, "imgio")):
                for m in re.finditer(r'constexpr std::string_view k\w+\s*=\s*' + LITS + ';', code):
                    found.append((literal_text(m.group(1)), True))
            for m in re.finditer(r'\b(?:fputs|fprintf|notice|make_no_screen|fail|report_failure|append)\(((?:' + LIT +
                                 r'|[^;"])*?)\);', code, flags=re.S):
                for lm in re.finditer(LIT, m.group(1)):
                    for piece in re.split(r'%[-0-9.]*[sdcu]|\n|\r', literal_text(lm.group(0))):
                        found.append((piece, True))
            for m in re.finditer(r'"[^"]*\(status \d+\)[^"]*"', code):
                found.append((literal_text(m.group(0)), True))
            for m in re.finditer(r'\*why\s*=\s*' + LITS + ';', code):
                found.append((literal_text(m.group(1)), True))
    result = []
    for text, is_error in found:
        text = clean(text)
        # A piece of a composed message keeps its words; punctuation alone or a lone word says nothing.
        text = text.strip(' :;,()"')
        if len(re.findall(r'[A-Za-z]{2,}', text)) < 2 and not re.search(r'[A-Z]{4,}', text):
            continue
        if text.startswith("DISKIO(2)") or text in ("Stop - Program terminated.",):
            is_error = False
        if any(text.startswith(u) for u in UNREACHABLE.get(program, [])):
            continue
        if any(clean(u).strip(' :;,()"') == text for u in SHARED_DISPLAY_ONLY.get(program, [])):
            continue
        if (text, is_error) not in result:
            result.append((text, is_error))
    return result


def page_text(roff):
    text = re.sub(r'\\f[BIRP]|\\f\(..', '', roff)
    text = text.replace('\\-', '-').replace('\\e', '\\').replace("\\(aq", "'").replace('\\&', '').replace('\\ ', ' ')
    text = text.replace('\\(em', '-').replace('\\(en', '-')
    lines = []
    for line in text.splitlines():
        if line.startswith('.'):
            request, _, rest = line.partition(' ')
            if request in ('.B', '.BR', '.I', '.IR', '.RB', '.BI', '.IB', '.RI', '.SH', '.SS', '.TP', '.IP'):
                rest = re.sub(r'"([^"]*)"', r'\1', rest)
                # Alternating-font requests join their arguments without blanks.
                line = rest if request in ('.B', '.I', '.SH', '.SS', '.IP', '.TP') else rest.replace(' ', '')\
                    if '"' not in line else re.sub(r'"\s+"', '', line.partition(' ')[2]).strip('"')
            else:
                line = ''
        lines.append(line)
    return clean(' '.join(lines)), [clean(l) for l in lines]


def main():
    src_dir, program = sys.argv[1], sys.argv[2]
    roff = open(os.path.join(src_dir, "man", program + ".1"), encoding="utf-8").read()
    whole, _ = page_text(roff)
    sections = re.split(r'^\.SH ', roff, flags=re.M)
    named = {s.split('\n', 1)[0].strip().strip('"'): s for s in sections}
    failures = []
    for required in ("DIAGNOSTICS", "SEE ALSO"):
        if required not in named:
            failures.append("no %s section" % required)
    diagnostics = page_text(named.get("DIAGNOSTICS", ""))[0]
    if "imginfo" not in named.get("SEE ALSO", ""):
        failures.append("SEE ALSO does not name imginfo")
    found = messages(src_dir, program)
    if not found:
        failures.append("no message found in the sources (the extraction is broken)")
    for text, is_error in found:
        where = diagnostics if is_error else whole
        if text not in where:
            failures.append("%s: %r" % ("not in DIAGNOSTICS" if is_error else "not on the page", text))
    for f in failures:
        print("%s.1: %s" % (program, f))
    print("%s.1: %d messages checked" % (program, len(found)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
