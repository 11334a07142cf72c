#!/usr/bin/env bash
# The stored name reaches GDAL's metadata with every byte outside 32 to 126
# as '?': with bytes 128-255, a C1 code and a line end in the header,
# gdalinfo -json stays valid UTF-8 and NAME stays one line of ASCII.
# Usage: name_bytes_test.sh BIN_DIR TESTS_DIR PLUGIN_DIR
set -euo pipefail
BIN=$1 TESTS=$2 PLUGINS=$3
export GDAL_DRIVER_PATH=$PLUGINS GDAL_PAM_ENABLED=NO CPL_DEBUG=OFF
export PATH="$BIN:$TESTS:$PATH"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The stored name: the UTF-8 bytes of an e with acute accent, t, the Latin-1
# byte of the same letter, the C1 code CSI (0x9B) with "[2J", CR, LF, six blanks.
mkimage N.IMG --bits 8 --pixels 100 --lines 2 --name $'\303\251t\351\233[2J\r\n      '
gdalinfo -json N.IMG > n.json
/usr/bin/python3 - n.json <<'PY'
import json, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")  # strict: a byte that is no UTF-8 fails here
name = json.loads(text)["metadata"][""]["NAME"]
assert name == "??t??[2J??", repr(name)
PY
