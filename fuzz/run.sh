#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for SECONDS seconds (default 60).
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# Environment:
#   FUZZ_BUILD_DIR  build folder (default build-fuzz at the top of the repository)
#   FUZZ_JOBS       parallel compile jobs (default 2)
#   CXX_FUZZ        the compiler (default clang++, then clang++-14)
#   SHARED_IMAGES   folder of real volumes added to the image seeds (default ../shared/images)
#   FUZZ_ARGS       more libFuzzer options, e.g. "-max_len=4096"
#   FUZZ_SANITIZERS the sanitizers (default address,undefined; "undefined" alone for long runs
#                   counted in inputs: several times faster)
#   FUZZ_RUNS       a reproducible run: each target tries this many inputs from a fixed random
#                   seed (SECONDS stays an upper bound), so two runs of one build find the same
#                   inputs; an empty corpus is used so that earlier runs do not change the path
#
# The corpus of each target lives in $FUZZ_BUILD_DIR/corpus/<target> and grows from run to run.
# Exit status: 0 when every target ran clean, 1 when one found a crash, a hang, a leak, a
# sanitizer report or a broken invariant (the input is kept and its path printed), 2 when the
# build failed. Without clang or libFuzzer the run is skipped with a message and exit status 0.
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
all_targets=(image_read image_json image_extract image_change image_container partition_map
  applesingle sidecar source source_text wildcard archive media_woz media_track media_nib
  media_disk_copy)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
shared=${SHARED_IMAGES:-$root/../shared/images}

if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

# ---- the toolchain
cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then cxx=$candidate; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: skipped, no clang++ on this machine"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
  >"$probe/log" 2>&1; then
  echo "fuzz: skipped, $cxx cannot build libFuzzer targets:"
  sed 's/^/  /' "$probe/log" | head -5
  exit 0
fi

# ---- the build
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
echo "== fuzz: building in $build with $cxx"
if ! cmake -S fuzz -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
  -DPRODISK_FUZZ_SANITIZERS="${FUZZ_SANITIZERS:-address,undefined}" >"$build.log" 2>&1 ||
  ! cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1; then
  tail -40 "$build.log"
  echo "fuzz: the build failed (full log: $build.log)"
  exit 2
fi

# ---- the corpora: the builder's volumes and other inputs, plus the real volumes when present
seeds=$build/seeds
rm -rf "$seeds"
if ! "$build/make_seeds" "$seeds"; then
  echo "fuzz: the seed writer failed"
  exit 2
fi
if [ -d "$shared" ]; then
  for image in "$shared"/*; do
    name=$(basename "$image")
    case "${name,,}" in
      *.2mg)
        tail -c +65 "$image" >"$seeds/image_read/shared-$name" # blocks only
        { printf '\000'; cat "$image"; } >"$seeds/image_container/shared-$name" ;; # whole, as 2MG
      *.po | *.hdv) cp "$image" "$seeds/image_read/shared-$name" ;;
      *) continue ;;
    esac
    cp "$seeds/image_read/shared-$name" "$seeds/image_json/shared-$name"
    cp "$seeds/image_read/shared-$name" "$seeds/image_extract/shared-$name"
    cp "$seeds/image_read/shared-$name" "$seeds/image_change/shared-$name"
  done
fi

# Scratch folders of the targets go to memory when the machine has a tmpfs.
scratch_root=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_root=/dev/shm; fi
scratch=$(mktemp -d "$scratch_root/prodisk-fuzz.XXXXXX")
trap 'rm -rf "$probe" "$scratch"' EXIT

artifacts=$build/artifacts
mkdir -p "$artifacts"
status=0
summary=()
for target in "${targets[@]}"; do
  binary=$build/fuzz_$target
  if [ ! -x "$binary" ]; then
    echo "fuzz: no target named $target (known: ${all_targets[*]})"
    status=1
    continue
  fi
  corpus=$build/corpus/$target
  limits=(-max_total_time="$seconds")
  # Whole volumes of a megabyte make every input slow; a 32 KB start of one holds the volume
  # directory, the bitmap and the first files, and the blocks past it read as zeros.
  # A container input is settled by its header and its length: a 140 KB disk with a 2MG header
  # in front covers every kind, and larger inputs only make each run slower.
  case $target in
    image_read | image_json) limits+=(-max_len=32768) ;;
    image_container) limits+=(-max_len=143425) ;;
    # A map and the key blocks of its first partitions: a few records of 516 bytes.
    partition_map) limits+=(-max_len=16384) ;;
    # Small disks cover every record and chunk shape; a few thousand chunks are plenty.
    archive) limits+=(-max_len=65536) ;;
    # A few tracks of a WOZ or NIB file, one track's bits, a DiskCopy file of a few blocks: the
    # decoders meet every structure there, and each input stays quick.
    media_woz) limits+=(-max_len=65536) ;;
    media_track | media_disk_copy) limits+=(-max_len=16384) ;;
    media_nib) limits+=(-max_len=24576) ;;
  esac
  if [ -n "${FUZZ_RUNS:-}" ]; then
    corpus=$scratch/corpus-$target
    limits+=(-runs="$FUZZ_RUNS" -seed=1)
  fi
  mkdir -p "$corpus"
  log=$build/$target.log
  echo "== fuzz: $target for ${seconds}s"
  before=$(ls "$artifacts" | wc -l)
  # Inputs that once failed stay in the repository and run first, every time.
  regressions=()
  if [ -d "$root/fuzz/regressions/$target" ]; then regressions=("$root/fuzz/regressions/$target"); fi
  TMPDIR=$scratch "$binary" "$corpus" "$seeds/$target" "${regressions[@]}" \
    "${limits[@]}" -timeout=60 -rss_limit_mb=2560 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 ${FUZZ_ARGS:-} >"$log" 2>&1
  result=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  summary+=("$(printf '%-15s %9s runs  %s' "$target" "${runs:-?}" "${cov:-}")")
  if [ $result -ne 0 ]; then
    status=1
    echo "fuzz: $target FAILED (exit status $result); the end of its log ($log):"
    grep -vE '^#[0-9]+' "$log" | tail -40 | sed 's/^/  /'
    for input in $(ls -t "$artifacts" | head -$(($(ls "$artifacts" | wc -l) - before))); do
      echo "fuzz: input that fails: $artifacts/$input"
      echo "      reproduce with: TMPDIR=/tmp $binary $artifacts/$input"
    done
  fi
done

echo "== fuzz: summary"
printf '  %s\n' "${summary[@]}"
exit $status
