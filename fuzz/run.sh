#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the seed corpus in fuzz/corpus/<target>/.
#   fuzz/run.sh [SECONDS-PER-FUZZER]      (default 60; FUZZ_BUILD sets the build folder)
# New inputs go to the build folder, never into the repository; a crash
# leaves its input in FUZZ_BUILD/artifacts/ and makes the run fail.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${FUZZ_BUILD:-$src/build-fuzz}
jobs=${JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DTELMIR_FUZZ=ON -DTELMIR_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
targets=(diskio_open_fuzz free_reader_fuzz formatted_reader_fuzz fcbedit_fuzz band_fuzz)
# The GDAL driver's fuzzer exists where GDAL's development files were found.
# (grep reads the whole list: with -q it would quit early and pipefail would see cmake killed by SIGPIPE)
if cmake --build "$build" --target help | grep gdal_open_fuzz >/dev/null; then targets+=(gdal_open_fuzz); fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/artifacts"
failed=()
for target in "${targets[@]}"; do
  work=$build/fuzz-corpus/$target
  mkdir -p "$work"
  log=$build/fuzz-$target.log
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" "$work" "$here/corpus/$target" >"$log" 2>&1; then
    runs=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
    echo "fuzz: $target: ${runs:-no runs}; $cov"
  else
    echo "fuzz: $target FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: every fuzzer ran ${seconds} s without a finding"
