#!/usr/bin/env bash
# Demo: a real download in this terminal to a simulated Q7R CPU on a virtual serial line that runs
# at the pace of the real 9600-baud line, then what the CPU received.
# Usage: bash scripts/demo.sh     in the source tree: builds ospush7 and ospush7-sim first
#        ospush7-sim --demo       from the installed package (runs this with --installed BINDIR)
set -euo pipefail

bindir=
if [[ ${1:-} == --installed ]]; then
  bindir=${2:?--installed needs the directory of the installed programs}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ospush7-demo.XXXXXX")
sim_pid=

# The temporary directory goes on every way out: the end, Ctrl+C, kill, and a closed terminal
# (SIGHUP, or the end of its input at the prompt).
cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Ctrl+\ is the program's Break key and reaches the whole foreground process group: the script
# must outlive it to show the result. (A trap, not an ignore, so that ospush7 gets it as usual.)
trap ':' QUIT

say() { printf 'demo: %s\n' "$*"; }

# CMake's progress lines ("[12/80] Building ...", "[ 15%] Building ..."): on a terminal one line
# redrawn in place, cut to the terminal's width; otherwise each line as it comes.
show_progress() {
  local line width
  if [[ -t 1 ]]; then
    width=$(($(tput cols 2>/dev/null || echo 80) - 1))
    while IFS= read -r line; do
      [[ $line == \[* ]] && printf '\r\033[K%s' "${line:0:width}"
    done
    printf '\r\033[K'
  else
    while IFS= read -r line; do
      [[ $line == \[* ]] && printf '%s\n' "$line"
    done
  fi
  return 0
}

# 1. The two programs: the installed ones, or built here (tests are left to scripts/test.sh)
#    after installing what is missing; without the test libraries the build goes on without them.
if [[ -n $bindir ]]; then
  ospush7=$bindir/ospush7
  sim=$bindir/ospush7-sim
else
  cd "$(dirname "$0")/.."
  build=build
  bash scripts/install-deps.sh || say "could not install the missing packages; trying anyway"
  started=$SECONDS
  if [[ ! -f $build/CMakeCache.txt ]]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    say "configuring $build/"
    if ! cmake -S . -B "$build" "${generator[@]}" >"$work/configure.log" 2>&1; then
      say "configuring with the tests failed (GoogleTest, GoogleMock or libvterm"
      say "missing?); building without them (later: cmake -B $build -DOSPUSH7_TESTS=ON)"
      if ! cmake -S . -B "$build" "${generator[@]}" -DOSPUSH7_TESTS=OFF -DOSPUSH7_BENCH=OFF \
        >"$work/configure.log" 2>&1
      then
        cat "$work/configure.log" >&2
        say "cannot configure the build; see the README for the packages it needs" >&2
        exit 1
      fi
    fi
  fi
  say "building ospush7 and ospush7-sim"
  if ! cmake --build "$build" --target ospush7 q7r-sim 2>&1 | tee "$work/build.log" |
    show_progress
  then
    cat "$work/build.log" >&2
    say "the build failed" >&2
    exit 1
  fi
  say "ready in $((SECONDS - started)) s"
  ospush7=$PWD/$build/ospush7
  sim=$PWD/$build/tools/q7r-sim/ospush7-sim
fi

# 2. A sample image of its own: 4 KiB of fixed pseudo-random bytes, none of them 0x1A.
sample_name=DEMO.IMG
sample=$work/$sample_name
"$sim" --make-image "$sample" --size 4096 --seed 7
sample_sha=$(sha256sum "$sample" | cut -d' ' -f1)

# Both ports point into the demo's own directory, never at a real serial port.
export OSPUSH7_COM1=$work/COM1
export OSPUSH7_COM2=$work/no-COM2

if ! { : </dev/tty; } 2>/dev/null; then
  say "no terminal here: the demo needs an interactive terminal for the dialogue."
  say "ospush7 itself says so too:"
  "$ospush7" 1 "$sample" || true
  exit 0
fi

# 3. The simulated CPU at the line's real pace, in a session of its own so that no key of the
#    terminal reaches it.
setsid "$sim" --line-rate --link "$OSPUSH7_COM1" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  [[ -L $OSPUSH7_COM1 ]] && break
  sleep 0.05
done
if [[ ! -L $OSPUSH7_COM1 ]]; then
  cat "$work/sim.err" >&2
  say "the simulator did not start" >&2
  exit 1
fi
slave=$(sed -n 's/^slave: //p' "$work/sim.out")

read -r rows columns < <(stty size </dev/tty 2>/dev/null || echo "0 0")
cat <<EOT

ospush7 demo: a download to a simulated Q7R CPU

  COM1   $OSPUSH7_COM1
         -> $slave, a pseudo-terminal: ospush7-sim plays the CPU
  image  $sample_name, 4096 bytes, SHA-256
         $sample_sha

ospush7 clears the screen and walks you through the steps an operator
follows. Try:
  step (2)  N      the program sends the update-mode request (9 bytes)
  step (3)  Enter
  step (4)  Y      and the download starts
or press Enter at step (2) for the short path (no request, no step (4)).
The line runs at the real 9600 baud: the 4096 bytes take about 5 seconds.
Ctrl+\\ is the Break key: it stops the program (exit status 130).

EOT
if ((rows > 0 && (rows < 24 || columns < 80))); then
  say "this terminal is ${columns}x${rows}; ospush7 wants at least 80 columns and 24 rows."
fi
printf 'Press Enter to start ospush7 1 %s ' "$sample_name"
# The end of input here is the terminal going away, as a hang-up is: when the terminal closes,
# the read can see the end before the signal arrives.
read -r _ </dev/tty || exit 129

# 4. The real program, in this terminal.
cd "$work"
status=0
"$ospush7" 1 "$sample_name" || status=$?

# 5. What the CPU received. The simulator ends when the program closes the port; if the program
#    never opened it, it is told to report.
for _ in $(seq 40); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
request=$(sed -n 's/^request: //p' "$work/sim.out")
bytes=$(sed -n 's/^bytes: //p' "$work/sim.out")
received_sha=$(sed -n 's/^sha256: //p' "$work/sim.out")

echo
case $status in
  0) meaning="step (7) was shown" ;;
  1) meaning="a failure report, the failure advice or the Cannot Find line" ;;
  2) meaning="the usage screen" ;;
  129 | 130 | 143) meaning="a Break (Ctrl+\\, a signal or the end of the terminal)" ;;
  *) meaning="unexpected" ;;
esac
echo "ospush7 exited with status $status:"
echo "  $meaning."
echo "The simulated CPU received:"
echo "  request      ${request:-?} (the update-mode request)"
echo "  image bytes  ${bytes:-?} of 4096"
echo "  SHA-256      ${received_sha:-?}"
if [[ $received_sha == "$sample_sha" ]]; then
  echo "  -> identical to $sample_name: the whole image arrived unchanged."
elif [[ ${bytes:-0} == 0 ]]; then
  echo "  -> no image byte arrived."
else
  echo "  -> differs from $sample_name."
fi
