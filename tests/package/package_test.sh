#!/usr/bin/env bash
# The Debian packages of this build: made with CPack, their contents listed, unpacked into a temporary root whose
# programs then run golden cases, installed, removed and purged by dpkg in a root of its own, checked with lintian
# (no error, no warning), and the shared library's exported symbols counted (only the imgio namespace).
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
expect_in telmir /usr/share/man/man5/imgfile\\.5\(\\.gz\)? /usr/share/man/man7/telmir\\.7\(\\.gz\)? \
  /usr/share/doc/telmir/copyright
# Each tool's bash completion where bash-completion loads it on demand.
for t in imginfo mkvrt img2png png2img findbad imgstat; do
  if contents telmir | grep -qx "/usr/bin/$t"; then expect_in telmir "/usr/share/bash-completion/completions/$t"; fi
done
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

# dpkg installs the packages into a root of its own, and a remove and a purge leave nothing behind: no package in
# the config-files state (the library's ldconfig trigger needs no maintainer script, so none is left to call), no
# file of a package. The packages have no maintainer scripts; their dependencies are not in that root.
sandbox=$work/dpkg-root
mkdir -p "$sandbox/var/lib/dpkg/info" "$sandbox/var/lib/dpkg/updates" "$sandbox/var/lib/dpkg/triggers"
: >"$sandbox/var/lib/dpkg/status"
in_sandbox() {
  dpkg --root="$sandbox" --log=/dev/null --force-depends --force-script-chrootless --force-not-root "$@" \
    >>"$work/dpkg.log" 2>&1 || { tail -20 "$work/dpkg.log"; fail "dpkg $*"; }
}
status() { dpkg-query --admindir="$sandbox/var/lib/dpkg" -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || echo gone; }
for d in "${debs[@]}"; do
  if dpkg-deb --ctrl-tarfile "$d" | tar -t | grep -Eq '(preinst|postinst|prerm|postrm)$'; then
    fail "${d##*/} has maintainer scripts"
  fi
done
in_sandbox --install "${debs[@]}"
for d in "${debs[@]}"; do
  p=$(dpkg-deb --field "$d" Package)
  [ "$(status "$p")" = "ii " ] || fail "$p is $(status "$p") after dpkg --install"
done
[ -n "$(find "$sandbox/usr/lib" -name 'libimgio.so.1')" ] || fail "dpkg --install: no libimgio.so.1"
in_sandbox --remove libimgio-dev libimgio1
for p in libimgio-dev libimgio1; do
  [ "$(status "$p")" = gone ] || fail "$p is '$(status "$p")' after dpkg --remove, not gone"
done
[ -z "$(find "$sandbox/usr" -name 'libimgio*')" ] || fail "dpkg --remove left library files"
others=()
for d in "${debs[@]}"; do
  p=$(dpkg-deb --field "$d" Package)
  case $p in libimgio*) ;; *) others+=("$p") ;; esac
done
in_sandbox --purge "${others[@]}"
for p in "${others[@]}"; do [ "$(status "$p")" = gone ] || fail "$p is '$(status "$p")' after dpkg --purge"; done
left=$(find "$sandbox" -path "$sandbox/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "files left after the remove and the purge: $left"

# lintian: no error and no warning. A tree configured for another prefix than /usr (the test trees: /usr/local)
# puts the libraries into lib/ instead of the multiarch folder, which lintian notes for imgio.pc; make package
# configures for /usr.
lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
accepted='^$'
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" || accepted=' pkg-config-unavailable-for-cross-compilation '
if grep '^[EW]:' "$work/lintian.log" | grep -Ev -- "$accepted" | grep -q .; then fail "lintian errors or warnings"; fi

# The shared library exports the imgio API only.
lib=$(find "$root" -name 'libimgio.so.1' | head -1)
exported=$(readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" && $5 != "LOCAL" {print $8}' |
           sed 's/@.*//' | grep -v '^_init$\|^_fini$')
foreign=$(c++filt <<<"$exported" | grep -Ev '^(imgio::|typeinfo (name )?for imgio::|vtable for imgio::|VTT for imgio::|guard variable for imgio::)' || true)
echo "libimgio.so.1 exports $(wc -l <<<"$exported") symbols"
[ -z "$foreign" ] || fail "symbols outside the imgio API exported: $(head -20 <<<"$foreign")"
echo "packages: contents, golden cases from the unpacked root, lintian and exports checked"
