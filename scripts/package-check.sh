#!/usr/bin/env bash
# Builds the Debian package from a fresh clone, installs it with dpkg, checks the installed files,
# runs the installed ospush7 on a pseudo-terminal (the usage screen, then one download against the
# CPU simulator), removes the package and checks that nothing is left behind. Runs as root
# (dpkg), needs no terminal, and never opens a /dev/ttyS*.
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
      sed -n '2,10p' "$0"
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
for path in /usr/bin/ospush7 /usr/share/man/man1/ospush7.1.gz /usr/share/doc/ospush7; do
  if [[ -e $path ]]; then fail "$path already exists and would be overwritten"; fi
done

# Tools this check needs, installed only when missing.
needed=(build-essential cmake dpkg-dev git gzip man-db python3 util-linux)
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

# 2. Configure without tests and benchmarks, build the program (and the CPU simulator, for the
# run in step 5), make the package.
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
expected=$(printf '%s\n' /usr/bin/ospush7 /usr/share/doc/ospush7/README.md \
  /usr/share/man/man1/ospush7.1.gz | sort)
[[ $contents == "$expected" ]] || fail "package files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$contents") || true)"
pass "package holds exactly: $(echo "$contents" | tr '\n' ' ')"

# 4. Install.
dpkg -i "$deb" </dev/null >"$work/dpkg-install.log" 2>&1 || {
  cat "$work/dpkg-install.log"
  fail "dpkg -i"
}
installed=1
dpkg-query -W -f='${Status}' ospush7 | grep -q 'install ok installed' || fail "not installed"
pass "dpkg -i"

[[ -x /usr/bin/ospush7 && -f /usr/bin/ospush7 ]] || fail "/usr/bin/ospush7 missing"
[[ -f /usr/share/man/man1/ospush7.1.gz ]] || fail "/usr/share/man/man1/ospush7.1.gz missing"
gzip -t /usr/share/man/man1/ospush7.1.gz || fail "the manual page is no valid gzip file"
pass "/usr/bin/ospush7 and /usr/share/man/man1/ospush7.1.gz installed"

[[ $(LC_ALL=C.UTF-8 man -w ospush7) == /usr/share/man/man1/ospush7.1.gz ]] ||
  fail "man -w ospush7 gives $(man -w ospush7 2>&1)"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings ospush7 2>&1 >/dev/null) ||
  fail "man ospush7 failed: $man_warnings"
[[ -z $man_warnings ]] || fail "man ospush7 warns:
$man_warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man ospush7 2>/dev/null | grep -q 'OSPUSH7_COM1' || fail "man ospush7 shows no text"
pass "man ospush7 renders without warnings"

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
  local run=(env -i PATH=/usr/bin:/bin TERM=xterm LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$dir"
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

# 5a. An empty command line in a directory that holds an ordinary file: the usage screen, 2.
usage_dir=$work/usage
mkdir -p "$usage_dir"
echo image >"$usage_dir/OS.IMG"
run_installed "$usage_dir" "" /nonexistent/ospush7-package-check/com1
expected=$(printf '%s\n' \
  "Q7R Operating System Download Utility - Version 1.1 5/9/97" \
  "" \
  "OSPUSH7 [COM PORT - 1 OR 2] [OPERATING SYSTEM PATH AND FILENAME]")
[[ $screen_rows == "$expected" ]] || fail "the installed ospush7 did not show the usage screen:
$screen_rows"
[[ $screen_status == 2 ]] || fail "the usage screen ended with status $screen_status, not 2"
pass "/usr/bin/ospush7 on a pseudo-terminal: the usage screen, exit status 2"

# 5b. One download against the CPU simulator on a virtual serial line: Enter at step (2) and at
# step (3), typed ahead; a 4 KiB image must arrive byte for byte, and step (7) end with 0.
sim=$build/tools/q7r-sim/q7r-sim
download_dir=$work/download
mkdir -p "$download_dir"
"$sim" --make-image "$download_dir/OS.IMG" --size 4096 --seed 7 >/dev/null ||
  fail "q7r-sim --make-image"
image_sha=$(sha256sum "$download_dir/OS.IMG" | cut -d' ' -f1)
setsid "$sim" --link "$work/COM1" >"$work/sim.out" 2>"$work/sim.err" </dev/null &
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
pass "/usr/bin/ospush7 against q7r-sim: 4096 bytes arrived unchanged, step (7), exit status 0"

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
