#!/usr/bin/env bash
# Instructions per 256-frame block of push + process, counted by callgrind on
# the host build: a figure of the pipeline's cost that does not depend on the
# machine's load or clock (it is the x86-64 instruction count, not the ARM
# target's). Runs bench/pipeline_once over the bundled recording
# data/sample/scene.wav, collecting only inside its pipelineBlock calls, then
# once more collecting only inside initialise.
#
#   bench/count_instructions.sh [--build DIR] [--blocks N] [--profile default|enhanced] [--functions]
#
#   --build DIR   host build directory holding bench/pipeline_once (default build/host;
#                 the target is built there first)
#   --blocks N    blocks to process (default 0: the whole recording once; more loops it,
#                 initialising the block again at the start of every pass)
#   --profile P   the library's profile (control code 4; by default the default profile)
#   --functions   also list the functions with the largest inclusive counts
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/host
blocks=0
functions=0
profile=
profileName=default
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --profile)
      case $2 in default) profile= ;; enhanced) profile=--enhanced ;; *) echo "$0: --profile default|enhanced" >&2; exit 2 ;; esac
      profileName=$2
      shift 2 ;;
    --functions) functions=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--blocks N] [--profile default|enhanced] [--functions]" >&2; exit 2 ;;
  esac
done

command -v valgrind > /dev/null || "$root/scripts/deps.sh" valgrind
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build" --target pipeline_once -j "$(nproc)" > /dev/null
driver=$build/bench/pipeline_once

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count FUNCTION OUTFILE: instructions executed inside FUNCTION (inclusive).
count() {
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$1" \
    --callgrind-out-file="$2" "$driver" $profile "$blocks" > "$work/driver.log" 2> "$work/valgrind.log" || {
    cat "$work/valgrind.log" "$work/driver.log" >&2
    exit 1
  }
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$2" | head -n 1
}

blockIr=$(count pipelineBlock "$work/blocks.out")
initIr=$(count pipelineInitialise "$work/init.out")
read -r _ processed _ passes _ _ digest < "$work/driver.log"

echo "pipeline_once: $processed blocks in $passes pass(es) of data/sample/scene.wav, profile $profileName, output digest $digest"
echo "instructions counted by callgrind, x86-64 host build $build:"
awk -v ir="$blockIr" -v n="$processed" -v init="$initIr" -v passes="$passes" 'BEGIN {
  printf "  push + process     %12.0f per block  (%d blocks, %.0f in all)\n", ir / n, n, ir
  printf "  initialise         %12.0f per call   (%d calls)\n", init / passes, passes
}'
if [ "$functions" = 1 ]; then
  echo "largest inclusive counts inside push + process:"
  callgrind_annotate --inclusive=yes --threshold=99 "$work/blocks.out" 2> /dev/null |
    grep -F 'libtul.so' | head -n 16 | sed 's/ *\[[^]]*\]$//; s/???://; s/^/  /'
fi
