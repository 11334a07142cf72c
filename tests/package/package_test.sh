#!/usr/bin/env bash
# The Debian packages of this build: made with CPack, their contents listed, unpacked into a temporary root whose
# programs then run golden cases, checked with lintian (no error), and the shared library's exported symbols
# counted (only the imgio namespace).
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
deb() { ls "$work"/out/"$1"_*.deb; }
# A fourth, telmir-gdal, where the GDAL driver was built.
want=3
[ ! -e "$build/gdalplugins/gdal_TELMIR.so" ] || want=4
[ ${#debs[@]} -eq $want ] || fail "$want packages expected, got: ${debs[*]##*/}"

# What each package promises.
contents() { dpkg-deb --contents "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_in() {  # PACKAGE PATH-REGEX...
  local package=$1 list
  shift
  list=$(contents "$package")
  for path in "$@"; do
    grep -Eq "^$path\$" <<<"$list" || fail "$package lacks $path"
  done
}
programs=(histogram rerow nohead fcbedit rgbshow grayshow imginfo mkvrt findbad)
for p in "${programs[@]}"; do
  expect_in telmir "/usr/bin/$p"
  [ ! -f "$src/man/$p.1" ] || expect_in telmir "/usr/share/man/man1/$p\\.1(\\.gz)?"
done
expect_in telmir /usr/share/man/man5/imgfile\\.5\(\\.gz\)? /usr/share/doc/telmir/copyright
expect_in libimgio1 '/usr/lib/(.*/)?libimgio\.so\.1' '/usr/lib/(.*/)?libimgio\.so\.1\.0\.0' /usr/share/doc/libimgio1/copyright
expect_in libimgio-dev /usr/include/imgio/diskio.hpp /usr/include/imgio/version.hpp /usr/include/imgio/imagefile.hpp \
  '/usr/lib/(.*/)?libimgio\.a' '/usr/lib/(.*/)?libimgio\.so' '/usr/lib/(.*/)?cmake/imgio/imgioConfig\.cmake' \
  '/usr/lib/(.*/)?cmake/imgio/imgioConfigVersion\.cmake' '/usr/lib/(.*/)?pkgconfig/imgio\.pc'
if [ $want -eq 4 ]; then
  expect_in telmir-gdal '/usr/lib/(.*/)?gdalplugins/gdal_TELMIR\.so' '/usr/share/man/man7/gdal_TELMIR\.7\.gz' \
    /usr/share/doc/telmir-gdal/copyright
  if contents telmir | grep -q gdal_TELMIR; then fail "the program package holds the GDAL driver"; fi
fi
if contents telmir | grep -Eq '/usr/include|libimgio'; then fail "the program package holds library files"; fi
dpkg-deb --field "$(deb libimgio-dev)" Depends | grep -q 'libimgio1 (= 1.0.0)' || fail "libimgio-dev Depends"
dpkg-deb --field "$(deb telmir)" Depends | grep -q 'libc6' || fail "telmir Depends not filled from its libraries"
# The window screen loads SDL2 at run time: a recommendation, where the window screen was built.
if grep -q '^SDL2_DIR:PATH=/' "$build/CMakeCache.txt"; then
  dpkg-deb --field "$(deb telmir)" Recommends | grep -q 'libsdl2-2.0-0' || fail "telmir does not recommend SDL2"
fi

# The programs from the unpacked package run the golden cases of histogram, nohead and fcbedit.
root=$work/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
"$root/usr/bin/histogram" --version | grep -q '1\.0\.0' || fail "histogram --version"
TELMIR_BIN=$root/usr/bin "$build/tests/golden_test" --gtest_brief=1 \
  --gtest_filter='Cases/Golden.Transcript/histogram_*:Cases/Golden.Transcript/nohead_*:Cases/Golden.Transcript/fcbedit_*' \
  >"$work/golden.log" 2>&1 || { tail -40 "$work/golden.log"; fail "golden cases with the packaged programs"; }
grep -Eq '\[  PASSED  \] [1-9]' "$work/golden.log" || fail "no golden case ran"

# lintian: no error. The warnings kept are printed (the reasons are listed in cmake/package.cmake).
lintian --no-tag-display-limit "${debs[@]}" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian errors"; fi

# The shared library exports the imgio API only.
lib=$(find "$root" -name 'libimgio.so.1' | head -1)
exported=$(readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" {print $8}' |
           sed 's/@.*//' | grep -v '^_init$\|^_fini$')
foreign=$(c++filt <<<"$exported" | grep -Ev '^(imgio::|typeinfo (name )?for imgio::|vtable for imgio::|VTT for imgio::|guard variable for imgio::)' || true)
echo "libimgio.so.1 exports $(wc -l <<<"$exported") symbols"
[ -z "$foreign" ] || fail "symbols outside the imgio API exported: $(head -20 <<<"$foreign")"
echo "packages: contents, golden cases from the unpacked root, lintian and exports checked"
