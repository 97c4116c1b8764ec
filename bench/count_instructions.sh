#!/usr/bin/env bash
# Instructions per 256-frame block of push + process, counted by callgrind on
# the host build: a figure of the pipeline's cost that does not depend on the
# machine's load or clock (it is the x86-64 instruction count, not the ARM
# target's). Runs bench/pipeline_once over the bundled recording
# data/sample/scene.wav, collecting only inside its pipelineBlock calls, in
# both profiles (or the one --profile names), then once more collecting only
# inside initialise; and SpeexDSP's preprocessor (bench/speex_once, denoise
# -30 dB on channel A, frames of 256 samples) on the same recording,
# collecting only inside speex_preprocess_run, with the ratios.
#
#   bench/count_instructions.sh [--build DIR] [--blocks N] [--profile default|enhanced] [--functions]
#
#   --build DIR   host build directory holding bench/pipeline_once (default build/host;
#                 the target is built there first)
#   --blocks N    blocks to process (default 0: the whole recording once; more loops it,
#                 initialising the block again at the start of every pass)
#   --profile P   only the library's profile P (by default both: default, then the
#                 enhanced one in its full form, as bench/pipeline_once --enhanced runs it)
#   --functions   also list the functions with the largest inclusive counts (first profile)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/host
blocks=0
functions=0
profiles="default enhanced"
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --profile)
      case $2 in default|enhanced) profiles=$2 ;; *) echo "$0: --profile default|enhanced" >&2; exit 2 ;; esac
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
# The peer's driver exists where SpeexDSP was found at configure time.
cmake --build "$build" --target speex_once -j "$(nproc)" > /dev/null 2>&1 || true
driver=$build/bench/pipeline_once
speexDriver=$build/bench/speex_once
avx2=$(grep -q '^TUL_AVX2:BOOL=OFF' "$build/CMakeCache.txt" && echo "SSE2 path, -DTUL_AVX2=OFF" || echo "AVX2 path where the processor has it")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count FUNCTION OUTFILE PROGRAM ARGS...: instructions executed inside FUNCTION (inclusive).
count() {
  local function=$1 outFile=$2
  shift 2
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$function" \
    --callgrind-out-file="$outFile" "$@" > "$work/driver.log" 2> "$work/valgrind.log" || {
    cat "$work/valgrind.log" "$work/driver.log" >&2
    exit 1
  }
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$outFile" | head -n 1
}

speexPerBlock=0
if [ -x "$speexDriver" ]; then
  speexIr=$(count speex_preprocess_run "$work/speex.out" "$speexDriver" 0)
  read -r _ speexFrames _ _ < "$work/driver.log"
  speexPerBlock=$(awk -v ir="$speexIr" -v n="$speexFrames" 'BEGIN { printf "%.0f", ir / n }')
fi

echo "instructions counted by callgrind, x86-64 host build $build ($avx2),"
echo "per 256-frame block of data/sample/scene.wav:"
first=1
defaultPerBlock=0
for profileName in $profiles; do
  profile=
  if [ "$profileName" = enhanced ]; then profile=--enhanced; fi
  blockIr=$(count pipelineBlock "$work/blocks-$profileName.out" "$driver" $profile "$blocks")
  read -r _ processed _ passes _ _ digest < "$work/driver.log"
  initIr=$(count pipelineInitialise "$work/init.out" "$driver" $profile "$blocks")
  awk -v ir="$blockIr" -v n="$processed" -v init="$initIr" -v passes="$passes" -v p="$profileName" \
      -v d="$digest" -v s="$speexPerBlock" -v def="$defaultPerBlock" 'BEGIN {
    t = ir / n
    label = p == "enhanced" ? "enhanced profile, full form" : p " profile"
    printf "  tul, %-27s push + process %9.0f per block  (%d blocks in %d pass(es), output digest %s)\n", label, t, n, passes, d
    if (s > 0) printf "  %-38s %9.2f\n", "  tul / SpeexDSP", t / s
    if (def > 0) printf "  %-38s %9.3f\n", "  " p " / default profile", t / def
    printf "  %-38s %9.0f per call   (%d calls)\n", "  initialise", init / passes, passes
  }'
  if [ "$profileName" = default ]; then
    defaultPerBlock=$(awk -v ir="$blockIr" -v n="$processed" 'BEGIN { printf "%.0f", ir / n }')
  fi
  if [ "$functions" = 1 ] && [ "$first" = 1 ]; then
    functionsFile=$work/blocks-$profileName.out
    functionsProfile=$profileName
  fi
  first=0
done
if [ "$speexPerBlock" != 0 ]; then
  printf "  %-38s %9d per block  (channel A, %d frames of 256 samples)\n" \
    "SpeexDSP preprocessor, denoise -30 dB" "$speexPerBlock" "$speexFrames"
else
  echo "  SpeexDSP: not counted (bench/speex_once not built: libspeexdsp-dev was not found at configure time)"
fi
if [ "$functions" = 1 ]; then
  echo "largest inclusive counts inside push + process ($functionsProfile profile):"
  callgrind_annotate --inclusive=yes --threshold=99 "$functionsFile" 2> /dev/null |
    grep -F 'libtul.so' | head -n 16 | sed 's/ *\[[^]]*\]$//; s/???://; s/^/  /'
fi
