#!/usr/bin/env bash
# Source coverage of the fuzzers' corpora: builds the fuzzers with clang's
# coverage mapping, runs each once over its corpus (no fuzzing) and prints
# llvm-cov's line and branch figures for the sources each one aims at.
#   fuzz/coverage.sh [CORPUS-ROOT]   (default: FUZZ_BUILD/fuzz-corpus, as left by run.sh,
#                                     together with fuzz/corpus)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=${FUZZ_BUILD:-$src/build-fuzz}
root=${1:-$build/fuzz-corpus}
cov=$build-cov
jobs=${JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S "$src" -B "$cov" -DTELMIR_FUZZ=ON -DTELMIR_TESTS=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
targets=(diskio_open_fuzz free_reader_fuzz formatted_reader_fuzz fcbedit_fuzz band_fuzz)
cmake --build "$cov" -j "$jobs" --target "${targets[@]}" >/dev/null

declare -A sources=(
  [diskio_open_fuzz]="imgio/src/diskio_open.cpp imgio/src/diskio_transfer.cpp imgio/src/diskio_window.cpp imgio/src/recfile.cpp"
  [free_reader_fuzz]="imgio/src/textio_read.cpp"
  [formatted_reader_fuzz]="imgio/src/textio_read.cpp imgio/include/imgio/layout.hpp"
  [fcbedit_fuzz]="fcbedit/fcbedit_job.cpp imgio/src/fcb.cpp"
  [band_fuzz]="display/src/picture.cpp"
)
for target in "${targets[@]}"; do
  dirs=("$here/corpus/$target")
  [ -d "$root/$target" ] && dirs+=("$root/$target")
  LLVM_PROFILE_FILE="$cov/$target.profraw" "$cov/fuzz/$target" -runs=0 "${dirs[@]}" >/dev/null 2>&1
  llvm-profdata merge -sparse "$cov/$target.profraw" -o "$cov/$target.profdata"
  files=()
  for f in ${sources[$target]}; do files+=("$src/$f"); done
  echo "== $target"
  llvm-cov report "$cov/fuzz/$target" -instr-profile="$cov/$target.profdata" "${files[@]}" |
    awk 'NR==1 || /^[^-]/ {print}' | sed "s|$src/||"
done
