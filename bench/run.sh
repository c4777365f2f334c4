#!/usr/bin/env bash
# Whole-process benchmarks of prodisk: deterministic workloads built with prodisk itself, each
# command timed as a whole process by hyperfine (no shell in between; median of RUNS runs; "CPU
# ms" is the mean of user plus system time, which a busy machine inflates less than the wall
# time), peak memory from /usr/bin/time -v. Commands that change an image or host files start
# each run from a fresh copy (an untimed prepare step).
#
# Where a plain host tool does the least work the host must do for the same result (the floor:
# /bin/true for starting a process, dd, cat, cp -r, cp), prodisk and the floor command alternate
# run by run in the same hyperfine run, and the report gives the ratio of their medians first:
# a figure that holds on a noisy machine, unlike the times themselves.
#
#   bench/run.sh [path/to/prodisk]        (default: build-bench/prodisk)
#
# Environment: RUNS (runs per workload, and pairs of runs where there is a floor; default 30),
# WORK (work folder, default a new folder in /tmp, removed at the end unless KEEP=1), ONLY
# (workload ids to run, e.g. "W3 W4"), SCALE=0 (skip the scaling workloads).
#
# MODE=count measures what does not depend on the machine's load instead of times: instructions
# run in user space (valgrind's callgrind, one run; CALLGRIND=1 keeps its profiles as
# WORK/callgrind.<id>.out), page faults (perf's count where perf exists, else /usr/bin/time's)
# and system calls (strace -c).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
prodisk=$(realpath "${1:-$root/build-bench/prodisk}")
runs=${RUNS:-30}
only=${ONLY:-}
scale=${SCALE:-1}

mode=${MODE:-time}
tools="hyperfine jq python3"
[ "$mode" = count ] && tools="valgrind strace python3"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install -y hyperfine jq python3)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 1; }
[ -x "$prodisk" ] || { echo "bench: no prodisk binary at $prodisk" >&2; exit 1; }

if [ -n "${WORK:-}" ]; then
  work=$(realpath -m "$WORK")
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/prodisk-bench.XXXXXX")
  [ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
cd "$work"
gen() { python3 "$here/make_host_files.py" "$@"; }
P=$prodisk

# ---- inputs (kept in WORK between runs: made only when missing) -----------------------------
echo "bench: preparing workloads in $work" >&2
[ -d host/w2 ] || gen files host/w2 1000 0
[ -d host/w2b ] || gen files host/w2b 5000 100
[ -f host/big/BIG.BIN ] || { mkdir -p host/big && gen big host/big/BIG.BIN 8388608; }
[ -f host/source.s ] || gen source host/source.s 1048576
[ -f host/source100k.s ] || gen source host/source100k.s 102400
[ -d host/project ] || gen project host/project 48
mkdir -p host/replace
[ -f host/replace/F00500.BIN ] || gen big host/replace/F00500.BIN 3000
if [ "$scale" = 1 ]; then
  # 10,000 files of 1-4 KB need more blocks than a 32 MB volume has: the scaling pair uses files
  # of 1-3 KB, 1,000 and 10,000 of them.
  [ -d host/s1 ] || gen files host/s1 1000 0 3072
  [ -d host/s10 ] || gen files host/s10 10000 0 3072
fi

"$P" CREATEVOLUME empty.po Bench 32MB >/dev/null
if [ ! -f w2.po ]; then
  cp empty.po w2.po && "$P" ADDFOLDER w2.po /BENCH/FILES host/w2 >/dev/null
fi
if [ "$scale" = 1 ]; then
  for set in s1 s10; do
    [ -f $set.po ] || { cp empty.po $set.po && "$P" ADDFOLDER $set.po /BENCH/FILES host/$set >/dev/null; }
  done
fi
# A 4 GB CFFA card (sparse) of eight 32 MB volumes, each holding the W2 files, and each volume
# again as its own .po; the same card cut to its 256 MB for the memory comparison.
if [ ! -f card4g.hdv ]; then
  "$P" CREATEPARTITIONS card4g.hdv cffa8 >/dev/null
  for i in 1 2 3 4 5 6 7 8; do "$P" ADDFOLDER card4g.hdv@$i /VOL$i/FILES host/w2 >/dev/null; done
  for i in 1 2 3 4 5 6 7 8; do
    dd if=card4g.hdv of=vol$i.po bs=1M skip=$((32 * (i - 1))) count=32 status=none
  done
  cp --sparse=always card4g.hdv card256m.hdv
  truncate -s 4G card4g.hdv
fi
# Eight catalogs of single volumes, and the card's own, each behind one shell so that both sides
# pay for one.
printf '%s\n' "for i in 1 2 3 4 5 6 7 8; do \"$P\" CATALOG vol\$i.po; done" >eight.sh
printf '%s\n' "\"$P\" CATALOG card4g.hdv" >card.sh
# An 800 KB disk half full of files, in a ShrinkIt archive made by nulib2 (its record, and the
# file nulib2 extracts, named disk.po).
have_nulib2=0
command -v nulib2 >/dev/null && have_nulib2=1
if [ "$have_nulib2" = 1 ] && [ ! -f a800.sdk ]; then
  [ -d host/a800 ] || gen files host/a800 250 0 3072
  "$P" CREATEVOLUME disk.po Bench 800KB >/dev/null
  "$P" ADDFOLDER disk.po /BENCH/FILES host/a800 >/dev/null
  nulib2 -ak a800.sdk disk.po >/dev/null
fi
# Media: a 3.5" and a 5.25" volume, each as a .po and as the media that hold it (made by
# CONVERTIMAGE); a medium's command is timed against the same command on its .po.
[ -d host/m35 ] || gen files host/m35 120 0 6144
[ -d host/m525 ] || gen files host/m525 30 0 3072
for size in 35 525; do
  if [ ! -f m$size.po ]; then
    "$P" CREATEVOLUME m$size.po Media $([ $size = 35 ] && echo 800KB || echo 140KB) >/dev/null
    "$P" ADDFOLDER m$size.po /MEDIA/FILES host/m$size >/dev/null
  fi
done
[ -f m35.woz ] || "$P" CONVERTIMAGE m35.po m35.woz >/dev/null
[ -f m35.dc ] || "$P" CONVERTIMAGE m35.po m35.dc >/dev/null
[ -f m525.woz ] || "$P" CONVERTIMAGE m525.po m525.woz >/dev/null
[ -f m525.nib ] || "$P" CONVERTIMAGE m525.po m525.nib >/dev/null
errors='Error [:,]|Error\(s\) : [1-9]'
for volume in w2.po s1.po s10.po card4g.hdv@3; do
  if [ -f "$volume" ] && "$P" CHECKVOLUME "$volume" | grep -Eq "$errors|=>"; then
    echo "bench: $volume did not build cleanly" >&2
    exit 1
  fi
done

# ---- measuring ------------------------------------------------------------------------------
results=$work/results.tsv
: >"$results"

wanted() { [ -z "$only" ] || [[ " $only " == *" ${1%%[ .]*} "* ]]; }

hyperfine_failed() {
  echo "bench: hyperfine failed:" >&2
  cat hyperfine.txt >&2
  exit 1
}

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# bench ID GOAL TARGET_MS MEM_LIMIT_MB PREPARE COMMAND [FLOOR]
# FLOOR is the least work the host must do for the same result, done by a plain host tool; the
# two commands alternate in one hyperfine run (prodisk, floor, prodisk, ...), each run after the
# same untimed PREPARE, and the ratio of their medians is the workload's figure. GOAL is the
# ratio the workload should stay under ("-" for none).
bench() {
  local id=$1 goal=$2 target=$3 limit=$4 prepare=$5 cmd=$6 floor=${7:-}
  wanted "$id" || return 0
  echo "bench: $id: $cmd${floor:+  (floor: $floor)}" >&2
  # One checked run for the peak memory and a look at the output.
  bash -c "$prepare"
  /usr/bin/time -v -o time.txt bash -c "exec $cmd" >output.txt 2>&1 || true
  if grep -Eq "$errors" output.txt; then
    echo "bench: $id printed an error:" >&2
    grep -E -m3 "$errors" output.txt >&2
  fi
  local peak_kb faults
  peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  faults=$(sed -n 's/.*Minor (reclaiming a frame) page faults: //p' time.txt)
  if [ "$mode" = count ]; then
    local name=${id// /_} instructions calls
    bash -c "$prepare"
    bash -c "exec valgrind --tool=callgrind --callgrind-out-file=callgrind.$name.out $cmd" \
      >/dev/null 2>valgrind.txt
    instructions=$(sed -n 's/^summary: //p' "callgrind.$name.out")
    [ "${CALLGRIND:-0}" = 1 ] || rm -f "callgrind.$name.out"
    if command -v perf >/dev/null; then
      # Faults taken one at a time (perf's event); /usr/bin/time also counts pages made ready
      # in one request.
      bash -c "$prepare"
      bash -c "exec perf stat -x, -e page-faults -o perf.txt $cmd" >/dev/null 2>&1
      faults=$(awk -F, '$3 == "page-faults" { print $1 }' perf.txt)
    fi
    bash -c "$prepare"
    bash -c "exec strace -c -o strace.txt $cmd" >/dev/null 2>&1
    calls=$(awk '$NF == "total" { print $4 }' strace.txt)
    printf '%s\t%s\t%s\t%s\t%s\n' "$id" "$instructions" "$faults" "$calls" "$peak_kb" >>"$results"
    return 0
  fi
  # No shell between hyperfine and the commands (-N): a shell's start-up would be most of a
  # floor command's time.
  local prepare_args=()
  [ -n "$prepare" ] && prepare_args=(--prepare "$prepare")
  local median cpu mean stddev min floor_median=- ratio=-
  if [ -z "$floor" ]; then
    hyperfine -N --style none --runs "$runs" --warmup 1 "${prepare_args[@]}" \
      --export-json run.json "$cmd" >/dev/null 2>hyperfine.txt || hyperfine_failed
    median=$(jq '.results[0].median * 1000' run.json)
  else
    # Warm both commands' files into the page cache, then alternate them run by run.
    bash -c "$prepare" && bash -c "exec $floor" >/dev/null 2>&1
    local list=$cmd,$floor i
    for ((i = 1; i < runs; i++)); do list+=",$cmd,$floor"; done
    hyperfine -N --style none --runs 1 "${prepare_args[@]}" -L command "$list" '{command}' \
      --export-json run.json >/dev/null 2>hyperfine.txt || hyperfine_failed
    median=$(jq --arg c "$cmd" '.results[] | select(.parameters.command == $c) | .times[]' run.json |
      median | awk '{ print $1 * 1000 }')
    floor_median=$(jq --arg c "$floor" '.results[] | select(.parameters.command == $c) | .times[]' \
      run.json | median | awk '{ print $1 * 1000 }')
    ratio=$(awk -v p="$median" -v f="$floor_median" 'BEGIN { printf "%.2f", (f > 0 ? p / f : 0) }')
  fi
  # Mean, spread and CPU time of prodisk's runs alone.
  jq --arg c "$cmd" '[.results[] | select(.command == $c or .parameters.command == $c)]' run.json \
    >mine.json
  cpu=$(jq '(map(.user + .system) | add / length) * 1000' mine.json)
  mean=$(jq '[.[].times[]] | add / length * 1000' mine.json)
  stddev=$(jq '[.[].times[]] | (add / length) as $m | (map((. - $m) * (. - $m)) | add / length | sqrt) * 1000' mine.json)
  min=$(jq '[.[].times[]] | min * 1000' mine.json)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$median" "$mean" \
    "$stddev" "$min" "$peak_kb" "$target" "$limit" "$cpu" "$ratio" "$goal" "$floor_median" \
    "${floor:--}" >>"$results"
}

fresh='cp empty.po t.po'
w2copy='cp w2.po t.po'
# What the floor commands copy: CATALOG's own output, and the trees EXTRACTVOLUME writes.
if [ "$mode" != count ]; then
  "$P" CATALOG w2.po >w2.catalog.txt
  rm -rf w2.out w2.out-A
  "$P" EXTRACTVOLUME w2.po w2.out >/dev/null
  "$P" EXTRACTVOLUME w2.po w2.out-A -A >/dev/null
fi
# Memory limits: the image size + twice the largest file + 16 MB.
bench "W1 .po" 1.2 6 48 'rm -f new.po' "$P CREATEVOLUME new.po Bench 32MB" /bin/true
bench "W1 .2mg" 1.2 6 48 'rm -f new.2mg' "$P CREATEVOLUME new.2mg Bench 32MB" /bin/true
bench "W2" - 85 49 "$fresh" "$P ADDFOLDER t.po /BENCH/FILES host/w2"
bench "W2b" - - 49 "$fresh" "$P ADDFOLDER t.po /BENCH/TREE host/w2b"
bench "W3" 2.5 30 64 "$fresh" "$P ADDFILE t.po /BENCH host/big/BIG.BIN" \
  "dd if=host/big/BIG.BIN of=t.po bs=1M seek=1 conv=notrunc status=none"
bench "W4" 1.5 6 49 '' "$P CATALOG w2.po" "cat w2.catalog.txt"
bench "W5" 1.0 25 49 'rm -rf out' "$P EXTRACTVOLUME w2.po out" "cp -r w2.out out"
bench "W5 -A" 1.0 25 49 'rm -rf out' "$P EXTRACTVOLUME w2.po out -A" "cp -r w2.out-A out"
bench "W6" - - 49 '' "$P CHECKVOLUME w2.po -V"
bench "W4 -V" - - 49 '' "$P CATALOG w2.po -V"
bench "W10" - - 49 '' "$P --json CATALOG w2.po"
bench "W10 check" - - 49 '' "$P --json CHECKVOLUME w2.po -V"
bench "W7" - - 49 "$w2copy" "$P DELETEFOLDER t.po /BENCH/FILES"
bench "W8" - - 49 "$w2copy" "$P REPLACEFILE t.po /BENCH/FILES host/replace/F00500.BIN"
# The text tools: memory limits of 3 times the largest source + 8 MB. Against cp, which flushes
# nothing, with --no-sync; the sync rows give the price of flushing each new file and its folder.
bench "W9" 3.0 - 11 'cp host/source.s t.s' "$P --no-sync INDENTFILE t.s" "cp host/source.s t.s"
bench "W9 100K" 1.3 - 9 'cp host/source100k.s t.s' "$P --no-sync INDENTFILE t.s" \
  "cp host/source100k.s t.s"
# Prepare steps run without a shell too: the two steps of this one go through bash.
project='bash -c "rm -rf tp tq && cp -r host/project tp"'
bench "W9 project" 1.3 - 9 "$project" "$P --no-sync INDENTFILE 'tp/*.s'" "cp -r host/project tq"
bench "W9 sync" - - 11 'cp host/source.s t.s' "$P INDENTFILE t.s" "cp host/source.s t.s"
bench "W9 project sync" - - 9 "$project" "$P INDENTFILE 'tp/*.s'" "cp -r host/project tq"
# Partitioned media: one volume of the 4 GB card against the same volume as its own .po; every
# volume of the card against eight single catalogs; the peak memory of one volume of the 4 GB
# card, of the 256 MB one and of the .po alone.
bench "P1" 1.3 - 49 '' "$P CATALOG card4g.hdv@3" "$P CATALOG vol3.po"
bench "P2" 1.3 - 49 '' "bash card.sh" "bash eight.sh"
bench "P3 256MB" - - 49 '' "$P CATALOG card256m.hdv@3"
bench "P3 .po" - - 49 '' "$P CATALOG vol3.po"
if [ "$have_nulib2" = 1 ]; then
  # A disk archive listed, against nulib2 extracting its disk to a file; changed (the disk
  # compressed anew and the archive written whole), against nulib2 adding the same disk.
  bench "A1" 2.0 - 32 '' "$P CATALOG a800.sdk" "nulib2 -xs a800.sdk"
  bench "A2" 2.0 - 32 "bash -c 'cp a800.sdk t.sdk && rm -f n.sdk'" \
    "$P ADDFILE t.sdk /BENCH host/replace/F00500.BIN" "nulib2 -ak n.sdk disk.po"
else
  echo "bench: nulib2 is not installed, so A1 and A2 are skipped (apt-get install -y nulib2)" >&2
fi
mkdir -p media-copy
for medium in m35.woz m35.dc m525.woz m525.nib; do
  po=${medium%.*}.po
  bench "M1 $medium" 1.5 - 49 '' "$P CATALOG $medium" "$P CATALOG $po"
  bench "M2 $medium" 1.5 - 49 'rm -rf out' "$P EXTRACTVOLUME $medium out" "$P EXTRACTVOLUME $po out"
  bench "M3 $medium" 2.0 - 49 "cp $medium $po media-copy/" \
    "$P ADDFILE media-copy/$medium /MEDIA host/replace/F00500.BIN" \
    "$P ADDFILE media-copy/$po /MEDIA host/replace/F00500.BIN"
done
if [ "$scale" = 1 ]; then
  bench "S2 1x" - - 49 "$fresh" "$P ADDFOLDER t.po /BENCH/FILES host/s1"
  bench "S2 10x" - - 49 "$fresh" "$P ADDFOLDER t.po /BENCH/FILES host/s10"
  bench "S4 1x" - - 49 '' "$P CATALOG s1.po"
  bench "S4 10x" - - 49 '' "$P CATALOG s10.po"
  bench "S5 1x" - - 49 'rm -rf out' "$P EXTRACTVOLUME s1.po out"
  bench "S5 10x" - - 49 'rm -rf out' "$P EXTRACTVOLUME s10.po out"
fi

# ---- report ---------------------------------------------------------------------------------
if [ "$mode" = count ]; then
  echo
  echo "prodisk $("$P" 2>/dev/null | head -1 | sed 's/.* v /v /;s/ (c).*//'), $(date -u +%Y-%m-%d)"
  echo
  echo "| Workload | Instructions (M) | Page faults | System calls | Peak MB |"
  echo "|---|---:|---:|---:|---:|"
  while IFS=$'\t' read -r id instructions faults calls peak; do
    awk -v id="$id" -v i="$instructions" -v f="$faults" -v c="$calls" -v p="$peak" \
      'BEGIN { printf "| %s | %.1f | %d | %d | %.1f |\n", id, i / 1e6, f, c, p / 1024 }'
  done <"$results"
  exit 0
fi
echo
echo "prodisk $("$P" 2>/dev/null | head -1 | sed 's/.* v /v /;s/ (c).*//'), $(date -u +%Y-%m-%d), $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs"
echo
echo "| Workload | prodisk / floor | Goal | prodisk ms | Floor ms | Floor command | Mean ± σ ms | Min ms | CPU ms | Peak MB | Target ms | Memory limit MB |"
echo "|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|"
while IFS=$'\t' read -r id median mean stddev min peak target limit cpu ratio goal floor_median floor; do
  verdict=""
  if [ "$target" != - ]; then
    verdict=$(awk -v m="$median" -v t="$target" 'BEGIN { print (m <= t) ? " (met)" : " (missed)" }')
  fi
  ratio_text=$ratio
  if [ "$ratio" != - ] && [ "$goal" != - ]; then
    ratio_text+=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? " (met)" : " (missed)" }')
  fi
  floor_text=-
  [ "$floor_median" != - ] && floor_text=$(awk -v f="$floor_median" 'BEGIN { printf "%.1f", f }')
  floor_cmd=-
  [ "$floor" != - ] && floor_cmd="\`${floor%% *}\`"
  mem=$(awk -v p="$peak" -v l="$limit" 'BEGIN { printf "%.1f%s", p / 1024, (p / 1024 <= l) ? "" : " (over)" }')
  printf '| %s | %s | %s | %.1f | %s | %s | %.1f ± %.1f | %.1f | %.1f | %s | %s%s | %s |\n' "$id" \
    "$ratio_text" "$goal" "$median" "$floor_text" "$floor_cmd" "$mean" "$stddev" "$min" "$cpu" \
    "$mem" "$target" "$verdict" "$limit"
done <"$results"

if [ "$scale" = 1 ]; then
  echo
  echo "| Scaling (10x entries) | 1x ms | 10x ms | Ratio (target ≤ 11) |"
  echo "|---|---:|---:|---:|"
  for id in 2 4 5; do
    one=$(awk -F'\t' -v id="S$id 1x" '$1 == id { print $2 }' "$results")
    ten=$(awk -F'\t' -v id="S$id 10x" '$1 == id { print $2 }' "$results")
    [ -n "$one" ] && [ -n "$ten" ] || continue
    awk -v a="$one" -v b="$ten" -v id="W$id" 'BEGIN { printf "| %s | %.1f | %.1f | %.1f |\n", id, a, b, b / a }'
  done
fi
