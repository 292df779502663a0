#!/usr/bin/env bash
# The program's include graph as its #include "..." lines draw it: files and folders, the edges
# between folders, the includes that run sideways or back up the layers, and cycles (by tsort).
# Usage: bash scripts/include-graph.sh [--edges]   (run from anywhere inside the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers, lowest first; a folder may include only folders of a lower layer (and itself).
layers='base=0 ports=1 console=2 serial=2 host/linux=2 host/windows=2 invocation=3
dialogue=4 transfer=4 program=5 app=6 main.cpp=7'

folder_of() { # path -> module folder
  case "$1" in
    host/*) echo "$1" | cut -d/ -f1-2 ;;
    */*) echo "${1%%/*}" ;;
    *) echo "$1" ;;
  esac
}

files=$(git ls-files -- base ports console serial invocation dialogue transfer program host app \
  main.cpp | grep -E '\.(h|cpp)$')
edges=$(for f in $files; do
  grep -h '^#include "' "$f" | sed 's/^#include "\([^"]*\)".*/\1/' | while read -r target; do
    echo "$f $target"
  done
done)

echo "files: $(echo "$files" | wc -l), folders: $(for f in $files; do folder_of "$f"; done |
  sort -u | wc -l), includes between files: $(echo "$edges" | grep -c .)"

folder_edges=$(echo "$edges" | while read -r from to; do
  a=$(folder_of "$from"); b=$(folder_of "$to")
  if [ "$a" != "$b" ]; then echo "$a $b"; fi
done | sort | uniq -c | awk '{print $2, $3, $1}')
echo "edges between folders: $(echo "$folder_edges" | grep -c .)"
if [ "${1:-}" = "--edges" ]; then echo "$folder_edges" | awk '{printf "  %s -> %s (%s)\n", $1, $2, $3}'; fi

echo "$folder_edges" | awk -v layers="$layers" '
  BEGIN { n = split(layers, pairs, /[ \n]+/); for (i = 1; i <= n; i++) { split(pairs[i], kv, "=");
          level[kv[1]] = kv[2] } }
  { if (!($1 in level) || !($2 in level)) { print "  unplaced: " $1 " -> " $2; next }
    if (level[$2] > level[$1]) up = up sprintf("  back up: %s -> %s (%s)\n", $1, $2, $3)
    else if (level[$2] == level[$1]) side = side sprintf("  sideways: %s -> %s (%s)\n", $1, $2, $3)
    nu += level[$2] > level[$1]; ns += level[$2] == level[$1] }
  END { printf "includes running back up: %d, sideways: %d\n%s%s", nu, ns, up, side }'

cycles() { tsort 2>&1 >/dev/null | grep -c 'input contains a loop' || true; }
echo "cycles: files $(echo "$edges" | cycles), folders $(echo "$folder_edges" |
  awk '{print $1, $2}' | cycles)"

# Test code and tools that reach into a platform folder.
echo "test/tool files including a host/ header: $(git ls-files -- tests tools bench |
  grep -E '\.(h|cpp)$' | xargs grep -l '^#include "host/' | wc -l)"
