#!/usr/bin/env bash
# Whole-program download benchmark: the real ospush7 sends an image to the CPU simulator over a
# pseudo-terminal (no line to pace it), its own terminal a pseudo-terminal too, answers typed ahead.
#
# Usage: bash bench/download_bench.sh [build-dir]      (default build/)
#   BENCH_LARGE_MIB=16   size of the run that checks that memory does not grow (0 skips it)
#   BENCH_CALLGRIND=1    the callgrind count for a 64 KiB image (0 skips it)
#
# Figures: download rate, CPU time per image byte, bytes written to the terminal per image byte,
# terminal flushes per second, peak RSS for 1 MiB and for the large image, instructions per image
# byte. Each is printed with the command that produced it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
large_mib=${BENCH_LARGE_MIB:-16}
callgrind=${BENCH_CALLGRIND:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/ospush7-bench.XXXXXX")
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

say() { printf 'bench: %s\n' "$*" >&2; }

if [[ ! -x /usr/bin/time ]]; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    say "installing the time package"
    apt-get install -y time >/dev/null
  else
    say "/usr/bin/time is needed (Debian package time)"
    exit 1
  fi
fi

if [[ ! -f $build/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
fi
cmake --build "$build" --target ospush7 q7r-sim operator-pty >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
ospush7=$(realpath "$build/ospush7")
sim=$(realpath "$build/tools/q7r-sim/ospush7-sim")
operator=$(realpath "$build/tools/q7r-sim/operator-pty")

# The serial port is the simulator's pseudo-terminal; COM2 names nothing.
export OSPUSH7_COM1=$work/COM1
export OSPUSH7_COM2=$work/no-COM2
# Short path: Y at step (2), Enter at step (3).
keys='Y\r\r'

# One download of image $1 with the command prefix in the remaining arguments; leaves
# sim.out, pty.txt and time.txt in $work/$run_name.
run_download() {
  local image=$1 run_name=$2
  shift 2
  local dir=$work/$run_name
  mkdir -p "$dir"
  "$sim" --link "$OSPUSH7_COM1" --timing >"$dir/sim.out" 2>"$dir/sim.err" </dev/null &
  sim_pid=$!
  for _ in $(seq 200); do
    [[ -L $OSPUSH7_COM1 ]] && break
    sleep 0.01
  done
  local status=0
  "$operator" --keys "$keys" -- "$@" "$ospush7" 1 "$image" 2>"$dir/pty.txt" >/dev/null ||
    status=$?
  for _ in $(seq 200); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  if [[ $status != 0 ]]; then
    say "ospush7 ended with status $status in run $run_name"
    exit 1
  fi
  local want got
  want=$(sha256sum "$image" | cut -d' ' -f1)
  got=$(sed -n 's/^sha256: //p' "$dir/sim.out")
  if [[ $want != "$got" ]]; then
    say "run $run_name: the simulator did not receive the image unchanged"
    exit 1
  fi
}

field() { sed -n "s/^$2: //p" "$work/$1/sim.out" "$work/$1/pty.txt" | head -1; }
time_field() { sed -n "s/^\t$2: //p" "$work/$1/time.txt"; }

make_image() { "$sim" --make-image "$work/$1" --size "$2" --seed 1; }

one_mib=$((1 << 20))
make_image img-1m "$one_mib"

timed=(/usr/bin/time -v -o "$work/run-1m/time.txt")
mkdir -p "$work/run-1m"
say "1 MiB download"
run_download "$work/img-1m" run-1m "${timed[@]}"

bytes=$(field run-1m bytes)
seconds=$(field run-1m seconds)
term_bytes=$(field run-1m terminal-bytes)
bursts=$(field run-1m terminal-bursts)
user=$(time_field run-1m 'User time (seconds)')
system=$(time_field run-1m 'System time (seconds)')
rss_1m=$(time_field run-1m 'Maximum resident set size (kbytes)')
wall=$(time_field run-1m 'Elapsed (wall clock) time (h:mm:ss or m:ss)')

export command_1m="OSPUSH7_COM1=<link to ospush7-sim's slave> operator-pty --keys '$keys' -- /usr/bin/time -v ospush7 1 <1 MiB image>  (ospush7-sim --link ... --timing on the other end)"

rss_large=
if ((large_mib > 0)); then
  large=$((large_mib << 20))
  make_image img-large "$large"
  mkdir -p "$work/run-large"
  say "$large_mib MiB download (peak memory)"
  run_download "$work/img-large" run-large /usr/bin/time -v -o "$work/run-large/time.txt"
  rss_large=$(time_field run-large 'Maximum resident set size (kbytes)')
  large_rate=$(awk -v b="$(field run-large bytes)" -v s="$(field run-large seconds)" \
    'BEGIN { printf "%.0f", b / s }')
fi

ir_per_byte=
if ((callgrind)) && command -v valgrind >/dev/null; then
  make_image img-64k 65536
  make_image img-empty 0
  for name in 64k empty; do
    mkdir -p "$work/cg-$name"
    say "callgrind, $name image"
    run_download "$work/img-$name" "cg-$name" \
      valgrind --tool=callgrind --callgrind-out-file="$work/cg-$name/callgrind.out"
  done
  ir() { sed -n 's/^summary: *//p; s/^totals: *//p' "$work/cg-$1/callgrind.out" | head -1 | cut -d' ' -f1; }
  ir_64k=$(ir 64k)
  ir_empty=$(ir empty)
  ir_per_byte=$(awk -v a="$ir_64k" -v b="$ir_empty" 'BEGIN { printf "%.0f", (a - b) / 65536 }')
elif ((callgrind)); then
  say "valgrind is not installed: no instruction count (Debian package valgrind)"
fi

awk -v bytes="$bytes" -v seconds="$seconds" -v user="$user" -v sys="$system" \
  -v term="$term_bytes" -v bursts="$bursts" -v rss="$rss_1m" -v wall="$wall" \
  -v rss_large="$rss_large" -v large_mib="$large_mib" -v large_rate="${large_rate:-}" \
  -v ir="$ir_per_byte" -v ir64="${ir_64k:-}" -v ir0="${ir_empty:-}" 'BEGIN {
  cmd = ENVIRON["command_1m"]
  printf "ospush7 download benchmark (%s)\n\n", cmd
  printf "1 MiB image (%d bytes received, identical), %s s from first to last image byte, wall %s\n", bytes, seconds, wall
  printf "  download rate              %12.0f bytes/s   (target >= 100000)\n", bytes / seconds
  printf "  CPU time per image byte    %12.3f us        (user %s s + system %s s, whole run)\n", (user + sys) * 1e6 / bytes, user, sys
  printf "  terminal bytes per byte    %12.3f           (%d bytes written to the terminal)\n", term / bytes, term
  printf "  terminal flushes per s     %12.1f           (%d writes to the terminal, quiet gap > 2 ms)\n", bursts / seconds, bursts
  printf "  peak RSS                   %12d KiB\n", rss
  if (rss_large != "") {
    printf "%d MiB image                                     (rate %s bytes/s)\n", large_mib, large_rate
    printf "  peak RSS                   %12d KiB       (1 MiB: %d KiB)\n", rss_large, rss
  }
  if (ir != "") {
    printf "callgrind, 64 KiB image: valgrind --tool=callgrind ospush7 1 <64 KiB image>, less the same run with an empty image\n"
    printf "  instructions per byte      %12d           (%s - %s instructions)\n", ir, ir64, ir0
  }
}'
