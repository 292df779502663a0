#!/usr/bin/env bash
# Builds ospush7.exe for 64-bit Windows with Debian's mingw-w64 and packs the ZIP (ospush7.exe,
# README.md, LICENSE). Usage: bash scripts/windows-zip.sh [build-dir]     (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DOSPUSH7_TESTS=OFF -DOSPUSH7_WERROR=ON
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G ZIP)
ls -l "$build"/ospush7-*-win64.zip
