#!/usr/bin/env bash
# The installed library's surface: installs this build into a temporary prefix, then
#  - libimgio.so exports the imgio namespace only, nothing of imgio::detail, and every vtable, typeinfo object and
#    typeinfo name that the installed static library defines with default visibility (the public classes');
#  - the installed libimgio.a holds machine code only (no intermediate code of a link-time optimisation);
#  - a client built from the installed headers alone, constructing every public class, links against the installed
#    libimgio.so (and only it) and runs.
# Usage: public_api_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libimgio.so.1' | head -1)")
so=$libdir/libimgio.so.1
[ -f "$so" ] && [ -f "$libdir/libimgio.a" ] || fail "libimgio.so.1 or libimgio.a not installed"

# Every exported symbol is imgio's (the version node aside), none is imgio::detail's.
exported=$work/exported
nm -D --defined-only "$so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u > "$exported"
[ -s "$exported" ] || fail "libimgio.so exports nothing"
outside=$(c++filt < "$exported" | grep -Ev '^((vtable|typeinfo|typeinfo name) for )?imgio::' || true)
[ -z "$outside" ] || fail "exported outside imgio: $outside"
detail=$(c++filt < "$exported" | grep -E 'imgio::detail::' || true)
[ -z "$detail" ] || fail "imgio::detail exported: $detail"

# The static library's vtables and typeinfo of default visibility, each exported by the shared library too.
readelf -sW "$libdir/libimgio.a" |
  awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && $8 ~ /^_ZT[VIS]N5imgio/ { print $8 }' | sort -u > "$work/rtti"
missing=$(comm -23 "$work/rtti" "$exported" | c++filt)
[ -z "$missing" ] || fail "libimgio.so does not export: $missing"

if objdump -h "$libdir/libimgio.a" | grep -q '\.gnu\.lto_'; then
  fail "the installed libimgio.a holds intermediate code of the link-time optimisation"
fi

# The client: the installed headers and the shared library, nothing else of the tree.
c++ -std=c++20 -Wall -Wextra -Werror -I"$prefix/include" "$src/tests/examples/public_api_client.cpp" \
  -o "$work/client" -L"$libdir" -Wl,-Bdynamic -limgio -Wl,-rpath,"$libdir" || fail "the client does not build or link"
readelf -d "$work/client" | grep -q 'NEEDED.*libimgio\.so\.1' || fail "the client does not use libimgio.so.1"
mkdir "$work/run"
(cd "$work/run" && "$work/client" > out) || fail "the client exits $?: $(cat "$work/run/out")"
grep -q '^0 FAILED$' "$work/run/out" || fail "the client: $(cat "$work/run/out")"
tr -d '\r' < "$work/run/out" | grep -q '^LAYOUT     7WXYZ....$' || fail "the client's screen line: $(cat "$work/run/out")"
echo "public API: $(wc -l < "$exported") symbols exported, all imgio's; $(wc -l < "$work/rtti") vtables and typeinfo; the client ran"
