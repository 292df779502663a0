#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over every source file of the program's modules
# (base, console, invocation, dialogue, serial, transfer, host, program, app and main.cpp) and the headers
# they include from those modules (HeaderFilterRegex). Findings are errors: the exit status is 0 only when it is clean.
#
# Usage: scripts/tidy.sh [build-dir]     (default build/)
# The build directory is configured (or configured again, which is quick) so that its
# compile_commands.json names every source file; nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
root=$(pwd)
modules='base|ports|console|invocation|dialogue|serial|transfer|host/linux|host/windows|program|app'

for tool in clang-tidy run-clang-tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "tidy: $tool is needed (Debian package clang-tidy)" >&2
    exit 1
  fi
done

generator=()
[[ -f $build/CMakeCache.txt ]] || ! command -v ninja >/dev/null || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build.tidy-configure.log" 2>&1 ||
  { cat "$build.tidy-configure.log" >&2; exit 1; }
rm -f "$build.tidy-configure.log"

# Every module source must be in the compile database, or it would be left out unseen.
mapfile -t sources < <(find base ports console invocation dialogue serial transfer host program app -name '*.cpp' | sort)
sources+=(main.cpp)
# The Windows host's Win32 files and the Windows composition are compiled only by the mingw-w64
# build; the platform-free files of host/windows are in this build and checked.
for source in "${sources[@]}"; do
  if ! grep -q "\"file\": \"$root/$source\"" "$build/compile_commands.json"; then
    [[ $source == host/windows/* || $source == app/run_on_windows.cpp ]] && continue
    echo "tidy: $source is not in $build/compile_commands.json" >&2
    exit 1
  fi
done

echo "tidy: ${#sources[@]} files"
# The compile commands are GCC's; -Werror is dropped so that a warning only clang knows does not
# count as a finding (the checks' own findings are errors through WarningsAsErrors).
# Only the findings are shown (without colours), not each file's command line and count of
# suppressed warnings.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-Wno-error \
  "^$root/(($modules)/[^/]+|main)\\.cpp\$" 2>&1 |
  sed -E 's/\x1b\[[0-9;]*m//g; /^clang-tidy(-[0-9]+)? /d; /^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/d;
          /^Suppressed [0-9]+ warnings/d; /^Use -header-filter=/d'
echo "tidy: clean"
