#!/usr/bin/env bash
# Builds the Debian package from a fresh clone, checks it with lintian and against
# cmake --install --strip, installs it with dpkg, checks the installed files, runs the installed
# ospush7 on a pseudo-terminal (the usage screen, then one download against the installed CPU
# simulator ospush7-sim, then the installed demo, also closed at its prompt) from a temporary
# directory with only /usr/bin and /bin on PATH and the source and build moved away, removes the
# package and checks that nothing is left behind. Runs as root (dpkg), needs no terminal, and
# never opens a /dev/ttyS*.
#
# Usage: scripts/package-check.sh [--worktree]
#   default      build from a clone of the committed tree (HEAD)
#   --worktree   build from the working tree as it is (tracked and untracked, not ignored files)
# Exit status: 0 all checks passed, 1 a check failed, 77 skipped (not root).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
source_mode=clone
for arg in "$@"; do
  case "$arg" in
    --worktree) source_mode=worktree ;;
    -h | --help)
      sed -n '2,13p' "$0"
      exit 0
      ;;
    *)
      echo "package-check: unknown argument: $arg" >&2
      exit 1
      ;;
  esac
done

say() { echo "package-check: $*"; }
checks=0
pass() {
  checks=$((checks + 1))
  say "ok: $*"
}
fail() {
  say "FAILED: $*" >&2
  exit 1
}

if [[ $(id -u) -ne 0 ]]; then
  say "skipped: installing a Debian package needs root"
  exit 77
fi

# Never touch an ospush7 that the machine already has: removing it at the end would lose it.
if dpkg-query -W -f='${Status}' ospush7 2>/dev/null | grep -q 'installed'; then
  fail "the package ospush7 is already installed here; remove it first (dpkg -r ospush7)"
fi
for path in /usr/bin/ospush7 /usr/bin/ospush7-sim /usr/share/man/man1/ospush7.1.gz \
  /usr/share/man/man1/ospush7-sim.1.gz /usr/share/doc/ospush7 /usr/share/ospush7; do
  if [[ -e $path ]]; then fail "$path already exists and would be overwritten"; fi
done

# Tools this check needs, installed only when missing.
needed=(build-essential cmake dpkg-dev git gzip lintian man-db python3 util-linux)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update </dev/null
  apt-get install -y "${missing[@]}" </dev/null
fi

work=$(mktemp -d /tmp/ospush7-package-check.XXXXXX)
installed=0
sim_pid=
cleanup() {
  local status=$?
  if [[ -n $sim_pid ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if ((installed)); then
    dpkg --purge ospush7 </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# 1. The source.
src=$work/src
if [[ $source_mode == clone ]]; then
  git clone --quiet --no-hardlinks "$repo" "$src" </dev/null
  say "source: a clone of $(git -C "$src" rev-parse --short HEAD)"
else
  mkdir -p "$src"
  git -C "$repo" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [[ -e $repo/$f || -L $repo/$f ]]; then printf '%s\0' "$f"; fi
    done |
    tar -C "$repo" --null -T - -cf - | tar -C "$src" -xf -
  say "source: the working tree of $repo"
fi

# 2. Configure without tests and benchmarks (the default build type, Release), build the program
# and the CPU simulator, make the package.
build=$work/build
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$build" "${generator[@]}" -DOSPUSH7_TESTS=OFF -DOSPUSH7_BENCH=OFF \
  </dev/null >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  fail "cmake configure"
}
cmake --build "$build" --target ospush7 q7r-sim -j "$(nproc)" </dev/null >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log"
  fail "building ospush7 and the CPU simulator"
}
(cd "$build" && cpack -G DEB) </dev/null >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$build/ospush7_${version}_${arch}.deb
[[ -n $version && -f $deb ]] || fail "no package ospush7_<version>_${arch}.deb in $build"
pass "built $(basename "$deb")"

# 3. The package's control fields and contents.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == ospush7 ]] || fail "Package field: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version field: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture field: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section field: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer field"
[[ -n $(field Description) ]] || fail "no Description field"
field Depends | grep -q 'libc6' || fail "Depends does not name libc6: $(field Depends)"
pass "control fields: $(field Package) $(field Version) $(field Architecture), section utils," \
  "depends: $(field Depends)"

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort)
expected=$(printf '%s\n' /usr/bin/ospush7 /usr/bin/ospush7-sim /usr/share/doc/ospush7/README.md \
  /usr/share/doc/ospush7/copyright /usr/share/doc/ospush7/changelog.gz \
  /usr/share/man/man1/ospush7.1.gz /usr/share/man/man1/ospush7-sim.1.gz \
  /usr/share/ospush7/demo.sh | sort)
[[ $contents == "$expected" ]] || fail "package files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$contents") || true)"
pass "package holds exactly: $(echo "$contents" | tr '\n' ' ')"

# 3b. lintian: no errors (warnings and notes are listed).
lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1 </dev/null) ||
  fail "lintian finds errors:
$lintian_out"
lintian_summary=$(grep -E '^[EWIPX]: ' <<<"$lintian_out" | cut -c1 | sort | uniq -c |
  awk '{printf "%s%s %s", sep, $1, $2; sep=", "}')
[[ -z $(grep -E '^W: ' <<<"$lintian_out") ]] || say "lintian warns:
$(grep -E '^W: ' <<<"$lintian_out")"
pass "lintian: no errors (tags: ${lintian_summary:-none})"

# 3c. cmake --install --strip gives the same binaries as the package, byte for byte.
strip_root=$work/strip-install
cmake --install "$build" --strip --prefix "$strip_root" </dev/null >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "cmake --install --strip"
}
sizes=()
for name in ospush7 ospush7-sim; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$name" >"$work/deb-$name"
  cmp -s "$work/deb-$name" "$strip_root/bin/$name" ||
    fail "bin/$name from cmake --install --strip differs from the package's" \
      "($(stat -c %s "$strip_root/bin/$name") and $(stat -c %s "$work/deb-$name") bytes)"
  sizes+=("$name $(stat -c %s "$work/deb-$name") bytes")
done
pass "cmake --install --strip and the package give the same binaries: ${sizes[*]};" \
  "package $(stat -c %s "$deb") bytes"

# 4. Install.
dpkg -i "$deb" </dev/null >"$work/dpkg-install.log" 2>&1 || {
  cat "$work/dpkg-install.log"
  fail "dpkg -i"
}
installed=1
dpkg-query -W -f='${Status}' ospush7 | grep -q 'install ok installed' || fail "not installed"
pass "dpkg -i"

for program in ospush7 ospush7-sim; do
  [[ -x /usr/bin/$program && -f /usr/bin/$program ]] || fail "/usr/bin/$program missing"
  page=/usr/share/man/man1/$program.1.gz
  [[ -f $page ]] || fail "$page missing"
  gzip -t "$page" || fail "$page is no valid gzip file"
  [[ $(LC_ALL=C.UTF-8 man -w "$program") == "$page" ]] ||
    fail "man -w $program gives $(man -w "$program" 2>&1)"
  man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$program" 2>&1 >/dev/null) ||
    fail "man $program failed: $man_warnings"
  [[ -z $man_warnings ]] || fail "man $program warns:
$man_warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man "$program" 2>/dev/null | grep -q 'OSPUSH7_COM1' ||
    fail "man $program shows no text"
done
gzip -t /usr/share/doc/ospush7/changelog.gz || fail "changelog.gz is no valid gzip file"
# The installed README is the operator's: it names no file of the source tree and keeps no link
# to a section it left out.
readme=/usr/share/doc/ospush7/README.md
grep -q '^## Troubleshooting$' "$readme" || fail "$readme has no Troubleshooting section"
source_words=$(grep -nE '(scripts|tests|tools|bench|cmake|host)/|\.(cpp|h)\b|LICENSE|<!--' \
  "$readme" || true)
[[ -z $source_words ]] || fail "$readme names what the package does not hold:
$source_words"
for link in $(grep -o '](#[a-z0-9_-]*)' "$readme" | sed 's/^](#//; s/)$//' | sort -u); do
  grep -E '^#+ ' "$readme" | tr 'A-Z' 'a-z' | sed 's/^#* *//; s/[^a-z0-9 _-]//g; s/ /-/g' |
    grep -qx -- "$link" || fail "$readme links to #$link, a section it does not hold"
done
pass "/usr/bin/ospush7 and /usr/bin/ospush7-sim installed; both manual pages render without" \
  "warnings; the README is the operator's"

# From here on only the installed files count: the source and the build move out of reach, and
# every run has only /usr/bin and /bin on PATH and a temporary directory as its working directory.
mv "$src" "$work/src.moved"
mv "$build" "$work/build.moved"
installed_env=(env -i PATH=/usr/bin:/bin TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8)

help=$(cd "$work" && "${installed_env[@]}" HOME="$work" ospush7-sim --help </dev/null) ||
  fail "ospush7-sim --help ended with a failure"
grep -q 'usage: ospush7-sim' <<<"$help" && grep -q -- '--line-rate' <<<"$help" ||
  fail "ospush7-sim --help shows no usage: $help"
sim_version=$(cd "$work" && "${installed_env[@]}" HOME="$work" ospush7-sim --version </dev/null) ||
  fail "ospush7-sim --version ended with a failure"
[[ $(head -n 1 <<<"$sim_version") == "ospush7-sim $version" ]] ||
  fail "ospush7-sim --version: $sim_version"
pass "ospush7-sim --help and --version: on standard output, exit status 0"

# 5. The installed binary on a pseudo-terminal of 80 by 25. Both COM variables name paths that
# do not exist or the simulator's line; as root every /dev/ttyS* is also bound to /dev/null in a
# private mount namespace, so no mistake can reach a real serial port.
cat >"$work/pty_run.py" <<'PY'
# pty_run.py CWD TYPED COMMAND...: runs COMMAND in CWD on a new pseudo-terminal of 80 by 25 as
# its controlling terminal, with TYPED typed into it before the program starts, collects what it
# writes, replays that through a small terminal model and prints the exit status and the final
# screen (one line per row). Needs no terminal of its own.
import os, pty, re, select, signal, struct, sys, termios, fcntl, time

COLUMNS, ROWS, TIMEOUT = 80, 25, 20.0
cwd, typed, argv = sys.argv[1], sys.argv[2].encode(), sys.argv[3:]

pid, master = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    os.chdir(cwd)
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)

# Keys typed ahead wait in the terminal's queue and answer the program's first questions.
if typed:
    os.write(master, typed)
output = bytearray()
deadline = time.monotonic() + TIMEOUT
while True:
    left = deadline - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        print("timeout")
        sys.exit(1)
    ready, _, _ = select.select([master], [], [], left)
    if not ready:
        continue
    try:
        data = os.read(master, 65536)
    except OSError:  # EIO: every slave side is closed
        break
    if not data:
        break
    output += data
_, wait_status = os.waitpid(pid, 0)
status = os.waitstatus_to_exitcode(wait_status)
if status < 0:
    status = 128 - status

screen = [[" "] * COLUMNS for _ in range(ROWS)]
row = col = 0
text = output.decode("utf-8", errors="replace")
i = 0
while i < len(text):
    ch = text[i]
    if ch == "\x1b":
        m = re.compile(r"\x1b\[([0-9;?]*)([ -/]*)([@-~])").match(text, i)
        if not m:
            i += 2
            continue
        i = m.end()
        params = [int(p) if p.isdigit() else 0 for p in m.group(1).lstrip("?").split(";")]
        n = max(params[0], 1) if params else 1
        final = m.group(3)
        if final in "Hf":
            row = max(params[0], 1) - 1 if params else 0
            col = max(params[1], 1) - 1 if len(params) > 1 else 0
        elif final == "C":
            col += n
        elif final == "D":
            col -= n
        elif final == "A":
            row -= n
        elif final == "B":
            row += n
        elif final == "G":
            col = n - 1
        elif final == "S":
            for _ in range(n):
                screen.pop(0)
                screen.append([" "] * COLUMNS)
        elif final == "J" and params and params[0] == 2:
            screen = [[" "] * COLUMNS for _ in range(ROWS)]
        elif final == "K":
            for c in range(col, COLUMNS):
                screen[row][c] = " "
        row = min(max(row, 0), ROWS - 1)
        col = min(max(col, 0), COLUMNS - 1)
        continue
    i += 1
    if ch == "\r":
        col = 0
    elif ch == "\n":
        if row == ROWS - 1:
            screen.pop(0)
            screen.append([" "] * COLUMNS)
        else:
            row += 1
    elif ch == "\b":
        col = max(col - 1, 0)
    elif ch >= " ":
        screen[row][col] = ch
        col = min(col + 1, COLUMNS - 1)

print(f"status {status}")
for line in screen:
    print("".join(line))
PY

# shellcheck disable=SC2016  # expanded by the inner shell
guard='for d in /dev/ttyS*; do [ -e "$d" ] && mount --bind /dev/null "$d"; done; exec "$@"'
use_guard=0
if unshare -m --propagation private true 2>/dev/null; then
  use_guard=1
else
  say "note: no private mount namespace here; the COM variables alone keep the runs off ttyS*"
fi
# run_installed DIR TYPED COM1 ARG...: sets screen_status and screen_rows (trailing blanks and
# trailing empty rows dropped).
run_installed() {
  local dir=$1 typed=$2 com1=$3 out
  shift 3
  local run=("${installed_env[@]}" HOME="$dir"
    OSPUSH7_COM1="$com1" OSPUSH7_COM2=/nonexistent/ospush7-package-check/com2
    python3 "$work/pty_run.py" "$dir" "$typed" /usr/bin/ospush7 "$@")
  if ((use_guard)); then
    out=$(unshare -m --propagation private sh -c "$guard" sh "${run[@]}" </dev/null) ||
      fail "the run of ospush7 $* did not end: $out"
  else
    out=$("${run[@]}" </dev/null) || fail "the run of ospush7 $* did not end: $out"
  fi
  [[ $(sed -n '2,$p' <<<"$out" | wc -l) -eq 25 ]] || fail "no screen of 25 rows:
$out"
  screen_status=$(sed -n 's/^status //p' <<<"$out")
  screen_rows=$(sed -n '2,$p' <<<"$out" | sed 's/ *$//')
}

# 5a. An empty command line in a directory that holds an ordinary file: the usage screen, 2, and
# on standard error (the same terminal here) the pointer to --help on a row of its own.
usage_dir=$work/usage
mkdir -p "$usage_dir"
echo image >"$usage_dir/OS.IMG"
run_installed "$usage_dir" "" /nonexistent/ospush7-package-check/com1
expected=$(printf '%s\n' \
  "Q7R Operating System Download Utility - Version 1.1 5/9/97" \
  "" \
  "OSPUSH7 [COM PORT - 1 OR 2] [OPERATING SYSTEM PATH AND FILENAME]" \
  "" \
  "Try 'ospush7 --help' for more information.")
[[ $screen_rows == "$expected" ]] || fail "the installed ospush7 did not show the usage screen:
$screen_rows"
[[ $screen_status == 2 ]] || fail "the usage screen ended with status $screen_status, not 2"
pass "/usr/bin/ospush7 on a pseudo-terminal: the usage screen, exit status 2"

# 5b. One download against the installed CPU simulator on a virtual serial line: Enter at step (2)
# and at step (3), typed ahead; a 4 KiB image must arrive byte for byte, and step (7) end with 0.
download_dir=$work/download
mkdir -p "$download_dir"
(cd "$download_dir" && "${installed_env[@]}" ospush7-sim --make-image OS.IMG --size 4096 \
  --seed 7 </dev/null >/dev/null) || fail "ospush7-sim --make-image"
image_sha=$(sha256sum "$download_dir/OS.IMG" | cut -d' ' -f1)
(cd "$download_dir" && exec setsid "${installed_env[@]}" ospush7-sim --link "$work/COM1") \
  >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim_pid=$!
for _ in $(seq 100); do
  if [[ -L $work/COM1 ]]; then break; fi
  sleep 0.05
done
[[ -L $work/COM1 ]] || fail "the simulator did not start: $(cat "$work/sim.err")"
run_installed "$download_dir" $'\r\r' "$work/COM1" 1 OS.IMG
for _ in $(seq 100); do
  if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
expected=$(printf '%s\n' \
  "" \
  "(1) Connect a cable from your serial (COM) port to the Q7R CPU port." \
  "    Power Cycle the Q7R." \
  "" \
  "(2) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))?" \
  "" \
  "(3) Power Cycle the Q7R then Press 'Enter'?" \
  "" \
  "(5) Opening OS.IMG." \
  "" \
  "(6) Loading Q7R Operating System.  The RUN LED should flash fast." \
  "" \
  "    Loaded  4096  of  4095  Bytes" \
  "" \
  "(7) Power Cycle Q7R.  The RUN LED should not flash")
[[ $screen_rows == "$expected" ]] || fail "the download's screen differs:
$(diff <(echo "$expected") <(echo "$screen_rows") || true)"
[[ $screen_status == 0 ]] || fail "the download ended with status $screen_status, not 0"
received=$(sed -n 's/^bytes: //p' "$work/sim.out")
received_sha=$(sed -n 's/^sha256: //p' "$work/sim.out")
request=$(sed -n 's/^request: //p' "$work/sim.out")
[[ $received == 4096 && $received_sha == "$image_sha" && $request == no ]] ||
  fail "the simulator received request=$request, $received bytes, SHA-256 $received_sha" \
    "(sent: no request, 4096 bytes, SHA-256 $image_sha)"
pass "/usr/bin/ospush7 against /usr/bin/ospush7-sim: 4096 bytes arrived unchanged, step (7)," \
  "exit status 0"

# 5c. The installed demo, ospush7-sim --demo: Enter at its prompt and at steps (2) and (3); the
# line runs at the real pace, so the 4 KiB take about 5 s. Then the demo twice more, its terminal
# closed at the prompt and its input ended there. Each time its temporary directory must be gone
# at the end.
cat >"$work/pty_demo.py" <<'PY'
# pty_demo.py MODE COMMAND...: runs COMMAND on a new pseudo-terminal of 80 by 25 and answers its
# prompts as they appear (MODE answer: Enter at "Press Enter", at "(2)" and at "(3)"; MODE hangup:
# closes the terminal at "Press Enter"; MODE eof: ends the input there with Ctrl+D), then prints
# its exit status and all it wrote.
import os, pty, select, signal, struct, sys, termios, fcntl, time

mode, argv = sys.argv[1], sys.argv[2:]
pid, master = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
prompts = [b"Press Enter", b"(2)", b"(3)"] if mode == "answer" else [b"Press Enter"]
output = bytearray()
seen = 0
deadline = time.monotonic() + 60
while True:
    left = deadline - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        print("timeout")
        sys.exit(1)
    ready, _, _ = select.select([master], [], [], min(left, 0.1))
    if ready:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        output += data
    # Each prompt is looked for after the previous one (the demo's introduction names the steps).
    if prompts and prompts[0] in output[seen:]:
        seen = output.index(prompts.pop(0), seen) + 1
        if mode == "hangup":
            time.sleep(0.2)
            os.close(master)  # the terminal closes: the kernel hangs up its programs
            break
        if mode == "eof":
            time.sleep(0.2)
            os.write(master, b"\x04")
            continue
        time.sleep(0.2)
        os.write(master, b"\r")
deadline = time.monotonic() + 10
status = None
while time.monotonic() < deadline:
    done, wait_status = os.waitpid(pid, os.WNOHANG)
    if done:
        status = os.waitstatus_to_exitcode(wait_status)
        break
    time.sleep(0.05)
if status is None:
    os.kill(pid, signal.SIGKILL)
    print("did not end")
    sys.exit(1)
print(f"status {status}")
sys.stdout.write(output.decode("utf-8", errors="replace"))
PY
run_demo() {
  local mode=$1 out  # $2: the exit status the demo must end with
  rm -rf "$work/demo-tmp"
  mkdir -p "$work/demo-tmp"
  # The demo's own temporary directory goes under this one, so that a leftover shows.
  if ((use_guard)); then
    out=$(cd "$work" && unshare -m --propagation private sh -c "$guard" sh "${installed_env[@]}" \
      HOME="$work" TMPDIR="$work/demo-tmp" python3 "$work/pty_demo.py" "$mode" \
      /usr/bin/ospush7-sim --demo </dev/null) || fail "the demo ($mode) did not end: $out"
  else
    out=$(cd "$work" && "${installed_env[@]}" HOME="$work" TMPDIR="$work/demo-tmp" \
      python3 "$work/pty_demo.py" "$mode" /usr/bin/ospush7-sim --demo </dev/null) ||
      fail "the demo ($mode) did not end: $out"
  fi
  demo_output=$out
  [[ -z $(ls -A "$work/demo-tmp") ]] || fail "the demo ($mode) left $(ls -A "$work/demo-tmp")"
  [[ $(head -n 1 <<<"$out") == "status $2" ]] ||
    fail "the demo ($mode) ended with $(head -n 1 <<<"$out"), not status $2"
}
started=$(date +%s.%N)
run_demo answer 0
demo_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
grep -q 'identical to DEMO.IMG: the whole image arrived unchanged' <<<"$demo_output" ||
  fail "the installed demo did not end with the whole image:
$demo_output"
pass "ospush7-sim --demo: the whole 4 KiB image at the line's pace in ${demo_seconds} s," \
  "its temporary directory removed"
run_demo hangup 129
pass "ospush7-sim --demo with its terminal closed at the prompt: ended by the hang-up (129)," \
  "temporary directory removed"
run_demo eof 129
pass "ospush7-sim --demo with its input ended at the prompt: ended as by the hang-up (129)," \
  "temporary directory removed"

mv "$work/src.moved" "$src"
mv "$work/build.moved" "$build"

# 6. Remove, and check that nothing the package installed is left.
mapfile -t listed < <(dpkg -L ospush7)
((${#listed[@]})) || fail "dpkg -L ospush7 lists nothing"
dpkg --purge ospush7 </dev/null >"$work/dpkg-remove.log" 2>&1 || {
  cat "$work/dpkg-remove.log"
  fail "dpkg --purge ospush7"
}
installed=0
if dpkg-query -W -f='${Status}' ospush7 2>/dev/null | grep -q 'installed'; then
  fail "ospush7 is still known to dpkg after the purge"
fi
left=()
for path in "${listed[@]}"; do
  [[ -z $path || $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A directory stays only when another package still owns it.
    if ! dpkg-query -S "$path" >/dev/null 2>&1; then left+=("$path"); fi
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done
if compgen -G '/var/lib/dpkg/info/ospush7.*' >/dev/null; then
  left+=(/var/lib/dpkg/info/ospush7.*)
fi
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
pass "dpkg --purge removed all ${#listed[@]} listed paths"

say "OK: all $checks checks passed"
