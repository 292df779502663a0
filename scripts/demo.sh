#!/usr/bin/env bash
# Demo: builds ospush7 and the CPU simulator, then runs a real download in this terminal to a
# simulated Q7R CPU on a virtual serial line, and shows what the CPU received.
# Usage: bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
work=$(mktemp -d "${TMPDIR:-/tmp}/ospush7-demo.XXXXXX")
sim_pid=

cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
# Ctrl+\ is the program's Break key and reaches the whole foreground process group: the script
# must outlive it to show the result. (A trap, not an ignore, so that ospush7 gets it as usual.)
trap ':' QUIT

say() { printf 'demo: %s\n' "$*"; }

# 1. Build the two programs (tests are left to scripts/test.sh), after installing what is missing;
# without the test libraries the build goes on with the tests switched off.
bash scripts/install-deps.sh || say "could not install the missing packages; trying without them"
if [[ ! -f $build/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  say "configuring $build/"
  if ! cmake -S . -B "$build" "${generator[@]}" >"$work/configure.log" 2>&1; then
    say "configuring with the tests failed (GoogleTest, GoogleMock or libvterm missing?);"
    say "building without them; switch them on later with: cmake -B $build -DOSPUSH7_TESTS=ON"
    if ! cmake -S . -B "$build" "${generator[@]}" -DOSPUSH7_TESTS=OFF -DOSPUSH7_BENCH=OFF \
      >"$work/configure.log" 2>&1
    then
      cat "$work/configure.log" >&2
      say "cannot configure the build; see the README for the packages it needs" >&2
      exit 1
    fi
  fi
fi
say "building ospush7 and q7r-sim"
if ! cmake --build "$build" --target ospush7 q7r-sim >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  say "the build failed" >&2
  exit 1
fi
ospush7=$PWD/$build/ospush7
sim=$PWD/$build/tools/q7r-sim/q7r-sim

# 2. A sample image of its own: 4 KiB of fixed pseudo-random bytes, none of them 0x1A.
sample_name=DEMO.IMG
sample=$work/$sample_name
"$sim" --make-image "$sample" --size 4096 --seed 7
sample_sha=$(sha256sum "$sample" | cut -d' ' -f1)

# Both ports point into the demo's own directory, never at a real serial port.
export OSPUSH7_COM1=$work/COM1
export OSPUSH7_COM2=$work/no-COM2

if ! { : </dev/tty; } 2>/dev/null; then
  say "no terminal here: the demo needs an interactive terminal to walk through the dialogue."
  say "ospush7 itself says so too:"
  "$ospush7" 1 "$sample" || true
  exit 0
fi

# 3. The simulated CPU, in a session of its own so that no key of the terminal reaches it.
setsid "$sim" --link "$OSPUSH7_COM1" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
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
cat <<EOF

ospush7 demo: a download to a simulated Q7R CPU

  COM1   $OSPUSH7_COM1 -> $slave (a pseudo-terminal; q7r-sim plays the CPU)
  image  $sample_name, 4096 bytes, SHA-256 $sample_sha

ospush7 clears the screen and walks you through the steps an operator follows. Try:
  step (2)  N      the program sends the update-mode request (9 bytes) to the CPU
  step (3)  Enter
  step (4)  Y      and the download starts
or press Enter at step (2) for the short path (no request, no step (4)).
Ctrl+\\ is the Break key: it stops the program (exit status 130).

EOF
if ((rows > 0 && (rows < 25 || columns < 80))); then
  say "this terminal is ${columns}x${rows}; the program's screen is meant for 80x25 or more."
fi
printf 'Press Enter to start ospush7 1 %s ' "$sample_name"
read -r _ </dev/tty || exit 0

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
  130) meaning="a Break (Ctrl+\\ or a signal)" ;;
  *) meaning="unexpected" ;;
esac
echo "ospush7 exited with status $status: $meaning."
echo "The simulated CPU received:"
echo "  update-mode request  ${request:-?}"
echo "  image bytes          ${bytes:-?} of 4096"
echo "  SHA-256              ${received_sha:-?}"
if [[ $received_sha == "$sample_sha" ]]; then
  echo "  -> identical to $sample_name: the whole image arrived unchanged."
elif [[ ${bytes:-0} == 0 ]]; then
  echo "  -> no image byte arrived."
else
  echo "  -> differs from $sample_name (SHA-256 $sample_sha)."
fi
