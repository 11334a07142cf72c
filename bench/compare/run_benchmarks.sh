#!/usr/bin/env bash
# Runs every Google Benchmark executable of a build (BUILD_DIR/bench/*_bench)
# one after the other; the window benchmarks get a virtual display when there
# is no display server.
#
#   bench/compare/run_benchmarks.sh BUILD_DIR [benchmark options...]
set -euo pipefail

build=$(cd "${1:?usage: run_benchmarks.sh BUILD_DIR [options...]}" && pwd)
shift
wrap=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]] && command -v xvfb-run > /dev/null; then
  wrap=(xvfb-run -a)
fi
found=0
for b in "$build"/bench/*_bench; do
  [[ -x $b ]] || continue
  found=1
  echo "== ${b##*/}"
  "${wrap[@]}" "$b" "$@"
done
((found)) || { echo "run_benchmarks.sh: no benchmarks in $build/bench (configure with -DTELMIR_BENCH=ON)" >&2; exit 2; }
