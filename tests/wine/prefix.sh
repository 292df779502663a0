#!/usr/bin/env bash
# Makes a wine prefix in $1/prefix whose COM1 and COM2 are $1/ttyCOM1 and $1/ttyCOM2 (the
# registry Ports key; a test points ttyCOM1 at a fresh pseudo-terminal per run, ttyCOM2 stays a
# path with nothing there), and checks that they are. The serial driver links every further COMn
# to a /dev/ttyS* device: no test ever opens one of those.
set -euo pipefail
rig=$(realpath "$1")
export WINEPREFIX=$rig/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# "failed to open ...syswow64\rundll32.exe: c0000135" is wineboot's, and harmless: no wine32.
wineboot -i >"$rig/wineboot.log" 2>&1 || { cat "$rig/wineboot.log" >&2; exit 1; }
for port in COM1 COM2; do
  wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$rig/tty$port" /f \
    >>"$rig/wineboot.log" 2>&1
done
# The links are made again from the registry at the next start of the wine server. The server
# writes the registry to disk when it ends of itself (a few seconds after its last process); one
# killed at once may not have written it yet, and then COM1 stays linked to /dev/ttyS0.
timeout 120 wineserver -w || wineserver -k || true
# Says which of COM1 and COM2 does not link to its path, and fails; says nothing when both do.
links_right() {
  local port target
  for port in com1 com2; do
    target=$(readlink "$WINEPREFIX/dosdevices/$port" || true)
    if [[ $target != "$rig/tty${port^^}" ]]; then
      echo "wine prefix: $port links to '$target', not to $rig/tty${port^^}"
      return 1
    fi
  done
}
# The serial driver, a wine service, makes them as the server starts, in its own time: on a busy
# machine the first program can end before it has. Wine is started again until they are there,
# for up to a minute.
for ((try = 0; try < 30; ++try)); do
  wine cmd /c exit 0 >>"$rig/wineboot.log" 2>&1
  links_right >/dev/null && break
  sleep 2
done
links_right >&2 || exit 1
