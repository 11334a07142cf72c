#!/usr/bin/env bash
# Installs the Debian packages one of the set-up commands needs.
#   scripts/deps.sh demo    build and run the demo: compiler, CMake, SDL2, libpng, pkg-config, Python 3, netpbm and
#                           the picture of xplanet-images
#   scripts/deps.sh test    everything make test runs: the demo's list, the test libraries and tools, the second
#                           compiler, the sanitizer and fuzzer run-times, the lint tools, the package checker
#   scripts/deps.sh bench   the test list, the benchmark library and timers, the pictures of findbad's benchmark
#   scripts/deps.sh clients the test list and QGIS (without its recommends), for make test-clients
# As root it runs apt-get; otherwise it prints the one apt-get line to run.
set -euo pipefail

demo=(
  cmake make g++ pkg-config python3
  libsdl2-dev libpng-dev
  libfreetype-dev fonts-dejavu-core
  netpbm xplanet-images
)
test=(
  "${demo[@]}"
  libgtest-dev
  libx11-dev libxdamage-dev xvfb x11-apps xdotool
  gdal-bin libgdal-dev python3-gdal python3-rasterio
  groff-base man-db
  clang libclang-rt-14-dev clang-tidy clang-format
  stress-ng
  dpkg-dev lintian bash-completion
)
clients=(
  "${test[@]}"
  qgis
)
bench=(
  "${test[@]}"
  libbenchmark-dev
  hyperfine time valgrind
  # findbad's benchmark: real pictures and netpbm to decode and scale them
  netpbm python3-skimage xplanet-images plasma-workspace-wallpapers mate-backgrounds
)

case "${1:-test}" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  clients) packages=("${clients[@]}") ;;
  *) echo "usage: $0 demo|test|bench|clients" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "deps: missing packages; run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
