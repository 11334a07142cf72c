#!/usr/bin/env bash
# Installs this build into a temporary prefix and builds the three examples out of tree against it, as a user would:
# through find_package(imgio) and through pkg-config, each against the shared and the static library, and once as
# the README writes the pkg-config build (an rpath to the prefix: it runs without LD_LIBRARY_PATH). Every build runs
# on fixture images: window_stats's and window_mean's results against a computation of their own here (python over
# the file's bytes), median3x3's output image pixel by pixel against a median computed here.
# Usage: examples_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# docs/library.md shows window_stats and window_mean in full: the files as they are.
for example in window_stats window_mean; do
  python3 - "$src/docs/library.md" "$src/examples/$example/$example.cpp" <<'PY' || fail "docs/library.md does not show $example.cpp as it is"
import sys
doc, code = (open(name).read() for name in sys.argv[1:])
sys.exit(0 if '```cpp\n' + code + '```' in doc else 1)
PY
done

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libimgio.a' | head -1)")
[ -f "$libdir/pkgconfig/imgio.pc" ] || fail "imgio.pc not installed in $libdir/pkgconfig"
[ -f "$libdir/cmake/imgio/imgioConfigVersion.cmake" ] || fail "no CMake package version file"
ls "$libdir"/libimgio.so.1 >/dev/null || fail "no libimgio.so.1"

# The fixtures: an 8-bit and a 16-bit image with values that make every median and extreme count.
mkimage=$build/tests/mkimage
"$mkimage" "$work/B8.IMG" --bits 8 --pixels 113 --lines 23 \
  --pattern list:200,3,77,255,0,14,91,160,33,128,7,250,64,199,12,180,45,222,1,99,150,31 >/dev/null
"$mkimage" "$work/B16.IMG" --bits 16 --pixels 61 --lines 17 --reclen 128 \
  --pattern list:-32768,1200,-5,32767,0,-700,450,9,-12000,30000,77,-1,2500 >/dev/null

# The window: scanlines 3 to 12 every second one, pixels 2 to 21 every third one.
window_answers() { printf '%s\n3,10,1\n2,20,2\n' "$1"; }

# Mean, minimum and maximum of that window, straight from the file's bytes.
expected_stats() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
fcb = struct.unpack_from('<128i', data, 0)
L, width, lines, bits = fcb[11], fcb[22], fcb[23], fcb[24]
vals = []
for s in range(3, 13, 2):
    rec = data[s * L:(s + 1) * L]
    for p in range(2, 22, 3):
        if bits == 8:
            vals.append(rec[p - 1])
        else:
            vals.append(struct.unpack_from('<h', rec, 2 * (p - 1))[0])
print(len(vals), '%.4f' % (sum(vals) / len(vals)), min(vals), max(vals))
PY
}

# The median image computed here, compared pixel by pixel with what median3x3 wrote, and its layout checked.
check_median() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
def image(name):
    data = open(name, 'rb').read()
    fcb = struct.unpack_from('<128i', data, 0)
    L, width, lines, bits = fcb[11], fcb[22], fcb[23], fcb[24]
    fmt = '<%d%s' % (width, 'B' if bits == 8 else 'h')
    rows = [list(struct.unpack_from(fmt, data, s * L)) for s in range(1, lines + 1)]
    return data, fcb, rows
_, ifcb, src = image(sys.argv[1])
data, ofcb, out = image(sys.argv[2])
h, w = len(src), len(src[0])
L = ofcb[11]
assert ofcb[24] == ifcb[24] and ofcb[22] == w and ofcb[23] == h, 'header geometry'
assert L == w * ifcb[24] // 8, 'record length %d' % L
assert len(data) == max(-(-512 // L), h + 1) * L, 'file length %d' % len(data)
for y in range(h):
    for x in range(w):
        n = sorted(src[min(max(y + dy, 0), h - 1)][min(max(x + dx, 0), w - 1)] for dy in (-1, 0, 1) for dx in (-1, 0, 1))
        assert out[y][x] == n[4], 'pixel %d of scanline %d: %d, not %d' % (x + 1, y + 1, out[y][x], n[4])
PY
}

run_examples() {  # LABEL DIR-WITH-window_stats-AND-median3x3
  local label=$1 bin=$2
  for img in B8.IMG B16.IMG; do
    local run=$work/run-$label-$img
    mkdir "$run" && cp "$work/$img" "$run/"
    (cd "$run" && window_answers "$img" | "$bin/window_stats" > stdout) || fail "$label: window_stats on $img exits $?"
    read -r n mean lo hi < <(expected_stats "$run/$img")
    tr -d '\r' < "$run/stdout" | grep -Eq "^PIXELS +$n\$" || fail "$label $img: count, not $n: $(cat "$run/stdout")"
    tr -d '\r' < "$run/stdout" | grep -Eq "^MEAN +$mean\$" || fail "$label $img: mean, not $mean: $(cat "$run/stdout")"
    tr -d '\r' < "$run/stdout" | grep -Eq "^MINIMUM +$lo +MAXIMUM +$hi\$" || fail "$label $img: extremes, not $lo $hi"
    grep -q "WINDOW STATISTICS" "$run/TELMIR.LOG" || fail "$label: no run heading in TELMIR.LOG"
    "$bin/window_mean" "$run/$img" 3 10 1 2 20 2 > "$run/mean" || fail "$label: window_mean on $img exits $?"
    [ "$(cat "$run/mean")" = "$(printf 'PIXELS %s\nMEAN %s' "$n" "$mean")" ] ||
      fail "$label $img: window_mean, not $n $mean: $(cat "$run/mean")"
    (cd "$run" && "$bin/median3x3" "$img" OUT.IMG) || fail "$label: median3x3 on $img exits $?"
    check_median "$run/$img" "$run/OUT.IMG" || fail "$label: median3x3 output of $img"
    if (cd "$run" && "$bin/median3x3" "$img" OUT.IMG 2>/dev/null); then fail "$label: an existing OUT.IMG replaced"; fi
  done
}

linked_shared() { readelf -d "$1" | grep -q 'NEEDED.*libimgio\.so\.1'; }

# find_package(imgio), shared (the default imgio::imgio) and static (IMGIO_USE_STATIC_LIBS).
for kind in shared static; do
  flag=OFF; [ "$kind" = static ] && flag=ON
  for example in window_stats median3x3 window_mean; do
    cmake -S "$src/examples/$example" -B "$work/build-$kind-$example" -DCMAKE_PREFIX_PATH="$prefix" \
      -DIMGIO_USE_STATIC_LIBS=$flag -DCMAKE_BUILD_TYPE=Release >/dev/null || fail "configure $example ($kind)"
    cmake --build "$work/build-$kind-$example" >/dev/null || fail "build $example ($kind)"
    mkdir -p "$work/cmake-$kind" && cp "$work/build-$kind-$example/$example" "$work/cmake-$kind/"
  done
  if [ "$kind" = shared ]; then
    linked_shared "$work/cmake-shared/window_stats" || fail "find_package shared build does not use libimgio.so.1"
    linked_shared "$work/cmake-shared/window_mean" || fail "find_package shared window_mean does not use libimgio.so.1"
  else
    ! linked_shared "$work/cmake-static/window_stats" || fail "find_package static build uses libimgio.so.1"
  fi
  run_examples "cmake-$kind" "$work/cmake-$kind"
done

# The package's version file: any 1.x satisfies a program written for 1.0, 2.0 is refused.
mkdir -p "$work/v2"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(v2 LANGUAGES CXX)\nfind_package(imgio 2.0 CONFIG REQUIRED)\n' \
  > "$work/v2/CMakeLists.txt"
if cmake -S "$work/v2" -B "$work/v2/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package(imgio 2.0) accepted version 1.0.0"
fi

# pkg-config --cflags --libs imgio, shared and static.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion imgio)" = "1.0.0" ] || fail "imgio.pc version $(pkg-config --modversion imgio)"
mkdir -p "$work/pc-shared" "$work/pc-static"
for example in window_stats median3x3 window_mean; do
  # shellcheck disable=SC2046
  c++ -O2 -Wall -Wextra -Werror $(pkg-config --cflags imgio) "$src/examples/$example/$example.cpp" \
    -o "$work/pc-shared/$example" $(pkg-config --libs imgio) || fail "pkg-config shared build of $example"
  # shellcheck disable=SC2046
  c++ -O2 -Wall -Wextra -Werror $(pkg-config --cflags imgio) "$src/examples/$example/$example.cpp" \
    -o "$work/pc-static/$example" -Wl,-Bstatic $(pkg-config --libs imgio) -Wl,-Bdynamic ||
    fail "pkg-config static build of $example"
done
linked_shared "$work/pc-shared/window_stats" || fail "pkg-config shared build does not use libimgio.so.1"
! linked_shared "$work/pc-static/window_stats" || fail "pkg-config static build uses libimgio.so.1"
LD_LIBRARY_PATH=$libdir run_examples pc-shared "$work/pc-shared"
run_examples pc-static "$work/pc-static"

# The README's pkg-config build of a program of one's own: the rpath lets it run as it is.
mkdir -p "$work/pc-rpath"
for example in window_stats median3x3 window_mean; do
  # shellcheck disable=SC2046
  g++ -o "$work/pc-rpath/$example" "$src/examples/$example/$example.cpp" $(pkg-config --cflags --libs imgio) \
    -Wl,-rpath,"$(pkg-config --variable=libdir imgio)" || fail "the README's pkg-config build of $example"
done
linked_shared "$work/pc-rpath/window_mean" || fail "the README's pkg-config build does not use libimgio.so.1"
run_examples pc-rpath "$work/pc-rpath"
echo "examples: built and checked with find_package and pkg-config, shared and static, and as the README builds them"
