#!/usr/bin/env bash
# Remakes the seed corpora in fuzz/corpus/ with the suite's own fixture tool
# and programs.
#   fuzz/make_corpus.sh path/to/mkimage path/to/bin
set -euo pipefail
mkimage=$(realpath "$1")
bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

rm -rf "$corpus"
mkdir -p "$corpus"/{diskio_open_fuzz,fcbedit_fuzz,band_fuzz,free_reader_fuzz,formatted_reader_fuzz}

# Images: the window the header holds is the one the fuzzer reads.
d=$corpus/diskio_open_fuzz
"$mkimage" "$d/grid8-100x3" --bits 8 --pixels 100 --lines 3
"$mkimage" "$d/signed16-60x4" --bits 16 --pixels 60 --lines 4 --pattern signed
"$mkimage" "$d/window-skips" --bits 8 --pixels 130 --lines 6 --fcb 4=3 --fcb 15=9 --fcb 6=2 --fcb 5=2 --fcb 16=4 --fcb 7=1
"$mkimage" "$d/window16-skips" --bits 16 --pixels 51 --lines 5 --fcb 4=2 --fcb 15=40 --fcb 6=3 --fcb 5=5
"$mkimage" "$d/reclen-longer" --bits 8 --pixels 100 --lines 2 --reclen 140
"$mkimage" "$d/reclen-600" --bits 16 --pixels 300 --lines 2
"$mkimage" "$d/failed-header" --bits 8 --pixels 100 --lines 2 --fcb 1=-2
"$mkimage" "$d/cut-in-record" --bits 8 --pixels 100 --lines 7 --truncate 750
"$mkimage" "$d/no-lines" --bits 8 --pixels 100 --lines 0 --fcb 24=0

# An image written by rerow (DISKIO's output path), with one repaired group.
"$mkimage" rin.img --bits 16 --pixels 120 --lines 6 --pattern signed
printf 'rin.img\n0,0,0\n2,100,1\nrout.img\n1\n1\n3\n' | "$bin/rerow" >/dev/null
cp rout.img "$d/rerow-output"

# Header blocks, each followed by a few edits: entry, value bytes.
f=$corpus/fcbedit_fuzz
"$mkimage" h1 --bits 8 --pixels 640 --lines 1
head -c 512 h1 > "$f/reclen-640-no-edits"
"$mkimage" h2 --bits 16 --pixels 51 --lines 9 --fcb 13=3
{ head -c 512 h2; printf '\x0e\x00\x00\x01\x02\x0c\x41\x42\x43\x0a\x1b\xff\xff\xff\xfe\x02'; } > "$f/reclen-102-edits"
"$mkimage" h3 --bits 8 --pixels 100 --lines 5 --fcb 12=128
{ head -c 512 h3; printf '\x0a\x00\x00\x00\x40\x1c\x00\x00\x00\x10\x02'; } > "$f/reclen-128-edit-12"

# Band files: 640 header bytes, then rows of 640 samples (the fuzzer cuts the
# input in three bands).
b=$corpus/band_fuzz
"$mkimage" "$b/three-rows" --bits 8 --pixels 640 --lines 2 --pattern grid
"$mkimage" "$b/short" --bits 8 --pixels 100 --lines 6 --raw
# nohead's headerless copy of a 640-pixel image: its first row stands where
# a band file's header is.
"$mkimage" nin.img --bits 8 --pixels 640 --lines 3 --pattern signed
printf 'nin.img\n0,0,0\n0,0,0\nnout.raw\n' | "$bin/nohead" >/dev/null
cp nout.raw "$b/nohead-output"

# Answer lines: the first byte chooses the variables.
r=$corpus/free_reader_fuzz
printf '\x02100,50,1\n' > "$r/three-ints"
printf '\x015,,\n' > "$r/empty-value"
printf '\x025/\n' > "$r/slash"
printf '\x012*7\n' > "$r/repeat"
printf '\x02\n\n 1\n-2 +3\n' > "$r/several-lines"
printf '\x2c7,'"'"'it'"''"'s'"'"'\n' > "$r/apostrophe-text"

t=$corpus/formatted_reader_fuzz
printf '\x00C:\\IMAGES\\SCENE1.IMG\n' > "$t/name-a50"
printf '\x01%s\n' "$(printf 'x%.0s' {1..90})" > "$t/name-80a"
printf '\x03TITLE OF THE JOB\n' > "$t/title-60a1"
printf '\x04no\n' > "$t/answer-a1"
printf '\x05 1234    12   34\nABCD   567\n' > "$t/mixed-layout"
printf '\x80(I4,2X,A3,T2,I2)\n  12  abc\n' > "$t/parsed-layout"
printf '\x80(F8.1)\n   127.5\n' > "$t/fixed-refused"
