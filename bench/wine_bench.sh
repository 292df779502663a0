#!/usr/bin/env bash
# ospush7.exe under wine against the Linux ospush7: time to the first screen and the download rate
# over a pseudo-terminal. Builds both (as tests/wine/run does), makes a wine prefix of its own.
#
# Usage: bash bench/wine_bench.sh [build-dir-prefix]      (default build-wine)
#   BENCH_SIZE=1048576   image bytes per download; BENCH_REPEAT=3 runs of each
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build-wine}
bash scripts/install-deps.sh wine wine64 g++-mingw-w64-x86-64-posix tmux python3
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B "$prefix-linux" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DOSPUSH7_TESTS=OFF \
  -DOSPUSH7_BENCH=OFF >/dev/null
cmake --build "$prefix-linux" --target q7r-sim ospush7 >/dev/null
cmake -S . -B "$prefix-win" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DOSPUSH7_TESTS=OFF >/dev/null
cmake --build "$prefix-win" --target ospush7 >/dev/null

rig=$(mktemp -d "${TMPDIR:-/tmp}/ospush7-wine-bench.XXXXXX")
cleanup() {
  WINEPREFIX=$rig/prefix wineserver -k 2>/dev/null || true
  rm -rf "$rig"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
bash tests/wine/prefix.sh "$rig"
echo "ospush7.exe: $(stat -c %s "$prefix-win/ospush7.exe") bytes as built;" \
  "$(x86_64-w64-mingw32-strip -o "$rig/stripped.exe" "$prefix-win/ospush7.exe" && stat -c %s "$rig/stripped.exe") stripped"
python3 bench/wine_bench.py --exe "$prefix-win/ospush7.exe" --linux "$prefix-linux/ospush7" \
  --sim "$prefix-linux/tools/q7r-sim/ospush7-sim" --rig "$rig" --size "${BENCH_SIZE:-1048576}" \
  --repeat "${BENCH_REPEAT:-3}"
