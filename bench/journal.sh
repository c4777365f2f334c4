#!/usr/bin/env bash
# The price of the write-back's journal and flushes: W2, W3, W7 and W8 run by an earlier
# prodisk (BASE, without them), by this one, and by this one with --no-sync, alternating run by
# run in one hyperfine run, in the folder WORK (its file system is the one measured: ext4 on
# /tmp, tmpfs on /dev/shm). Prints each workload's medians and the ratios to BASE.
#
#   bench/journal.sh BASE NEW [WORK]        (RUNS=20 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=$(realpath "$1")
new=$(realpath "$2")
work=$(realpath -m "${3:-/tmp/prodisk-journal-bench}")
runs=${RUNS:-20}
mkdir -p "$work"
# The inputs of run.sh (its host files and volumes), made once in WORK.
WORK="$work" KEEP=1 ONLY=none RUNS=1 SCALE=0 "$here/run.sh" "$new" >/dev/null 2>&1 || true
cd "$work"
[ -f empty.po ] && [ -f w2.po ] || { echo "journal.sh: run.sh made no inputs in $work" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

measure() {
  local id=$1 prepare=$2 args=$3
  local list="" i
  for ((i = 0; i < runs; i++)); do
    list+="${list:+,}$base $args,$new $args,$new --no-sync $args"
  done
  hyperfine -N --style none --runs 1 --prepare "$prepare" -L command "$list" '{command}' \
    --export-json run.json >/dev/null 2>&1
  local b n s
  b=$(jq --arg c "$base $args" '.results[] | select(.parameters.command == $c) | .times[]' run.json | median)
  n=$(jq --arg c "$new $args" '.results[] | select(.parameters.command == $c) | .times[]' run.json | median)
  s=$(jq --arg c "$new --no-sync $args" '.results[] | select(.parameters.command == $c) | .times[]' run.json | median)
  awk -v id="$id" -v b="$b" -v n="$n" -v s="$s" 'BEGIN {
    printf "%-4s  before %7.2f ms  journal %7.2f ms (%.2fx)  --no-sync %7.2f ms (%.2fx)\n",
      id, b * 1000, n * 1000, n / b, s * 1000, s / b }'
}

echo "$(df -T . | awk 'NR == 2 { print $2 }') in $work, $runs runs each, load $(cut -d' ' -f1-3 /proc/loadavg)"
measure W2 'cp empty.po t.po' "ADDFOLDER t.po /BENCH/FILES host/w2"
measure W3 'cp empty.po t.po' "ADDFILE t.po /BENCH host/big/BIG.BIN"
measure W7 'cp w2.po t.po' "DELETEFOLDER t.po /BENCH/FILES"
measure W8 'cp w2.po t.po' "REPLACEFILE t.po /BENCH/FILES host/replace/F00500.BIN"
