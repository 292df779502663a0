#!/usr/bin/env bash
# Loads the machine beyond its processors, to try the test suite as a busy machine runs it.
#
#   scripts/load.sh start [per-core]   starts per-core (default 2) busy loops for every processor
#   scripts/load.sh stop               ends the loops that start started
#   scripts/load.sh run [--per-core N] COMMAND...
#                                      runs COMMAND under the load and ends the load afterwards,
#                                      on every way out; exits with COMMAND's status
#
# Every other loop runs in a session of its own, the rest in the caller's: the scheduler groups
# processes by session, and a test beside busy loops of its own session is scheduled differently
# from one beside loops of other sessions (each way found faults the other did not). Their
# process ids go to the file OSPUSH7_LOAD_PIDS (default: ospush7-load.pids in the temporary
# directory); stop ends exactly those processes.
set -euo pipefail

pids_file=${OSPUSH7_LOAD_PIDS:-${TMPDIR:-/tmp}/ospush7-load.pids}

start() {
  local per_core=${1:-2}
  if [[ -s $pids_file ]]; then
    echo "load.sh: already running (see $pids_file); stop it first" >&2
    return 1
  fi
  local cores
  cores=$(nproc)
  local count=$((cores * per_core))
  : >"$pids_file"
  for ((i = 0; i < count; ++i)); do
    if ((i % 2)); then
      sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    else
      setsid sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    fi
    echo $! >>"$pids_file"
  done
  echo "load.sh: $count busy loops on $cores processors ($per_core a processor)"
}

stop() {
  [[ -f $pids_file ]] || return 0
  local pid
  while read -r pid; do
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  done <"$pids_file"
  rm -f "$pids_file"
  echo "load.sh: load stopped"
}

case ${1:-} in
  start)
    start "${2:-2}"
    ;;
  stop)
    stop
    ;;
  run)
    shift
    per_core=2
    if [[ ${1:-} == --per-core ]]; then
      per_core=$2
      shift 2
    fi
    [[ $# -gt 0 ]] || { echo "usage: load.sh run [--per-core N] COMMAND..." >&2; exit 2; }
    start "$per_core"
    trap stop EXIT
    trap 'exit 130' INT TERM HUP
    status=0
    "$@" || status=$?
    exit "$status"
    ;;
  *)
    echo "usage: load.sh start [per-core] | stop | run [--per-core N] COMMAND..." >&2
    exit 2
    ;;
esac
