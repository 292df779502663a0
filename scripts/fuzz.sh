#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on a copy of its seed corpus.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DOSPUSH7_FUZZ=ON \
  -DOSPUSH7_TESTS=OFF -DOSPUSH7_BENCH=OFF -DOSPUSH7_WERROR=ON >/dev/null
targets=()
for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  seeds="tests/fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/$target/"
  echo "== $target (${seconds}s)"
  status=0
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -artifact_prefix="$work/" -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1 ||
    status=$?
  grep -E 'stat::number_of_executed_units|^Done' "$work/$target.log" || true
  if ((status != 0)); then
    tail -n 40 "$work/$target.log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
      [ -e "$crash" ] && { echo "input: $crash"; od -An -c "$crash" | head -n 8; }
    done
    exit 1
  fi
done
