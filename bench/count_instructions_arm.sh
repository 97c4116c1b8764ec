#!/usr/bin/env bash
# Instructions per steady-state 256-frame block on the ARMv7 target, counted
# under qemu-arm, for the library (push + process, both channels) and for
# Debian's armhf SpeexDSP preprocessor (denoise only, channel A, frames of 256
# samples), with the ratio.
#
# The count is that of the emulated guest: every ARM (Thumb-2) instruction
# the process executes, added up per translated block by a small emulator
# plugin (bench/qemu_count_insns.c, built here with the host compiler). Each
# driver runs twice, over the first FROM blocks and over the first TO blocks
# of data/sample/scene.wav; the difference divided by TO - FROM is the cost of
# one block in steady state (start-up, reading the recording, initialisation
# and the first FROM blocks cancel out; the drivers do no per-block work of
# their own besides the call).
#
# SpeexDSP comes from Debian's armhf packages, fetched with `apt-get download`
# and unpacked with `dpkg-deb -x` into the build folder (never installed).
#
#   bench/count_instructions_arm.sh [--build DIR] [--from N] [--to N] [--profile specified|enhanced]
#
#   --build DIR   ARM build directory holding libtul.so (default build/arm; configured
#                 with the arm preset and built there first)
#   --from N      blocks run before the counted ones (default 1)
#   --to N        blocks run in all (default 0: the whole recording)
#   --profile P   the library's profile (control code 4; default specified)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/arm
from=1
to=0
profile=
profileName=specified
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --from) from=$2; shift 2 ;;
    --to) to=$2; shift 2 ;;
    --profile)
      case $2 in specified) profile= ;; enhanced) profile=--enhanced ;; *) echo "$0: --profile specified|enhanced" >&2; exit 2 ;; esac
      profileName=$2
      shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--from N] [--to N] [--profile specified|enhanced]" >&2; exit 2 ;;
  esac
done

command -v qemu-arm > /dev/null && command -v arm-linux-gnueabihf-g++ > /dev/null ||
  "$root/scripts/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset arm > /dev/null)
fi
cmake --build "$build" --target tul -j "$(nproc)" > /dev/null

out=$build/bench-insns
peers=$out/peers
mkdir -p "$out" "$peers"
cc -O2 -shared -fPIC -o "$out/libqemu_count_insns.so" "$root/bench/qemu_count_insns.c"

# SpeexDSP for armhf, unpacked into the build folder. apt works here with a
# state of its own (armhf package lists in the build folder), so the
# machine's package configuration is left as it is.
speexlib=$peers/usr/lib/arm-linux-gnueabihf
if [ ! -f "$peers/usr/include/speex/speex_preprocess.h" ] || ! ls "$speexlib"/libspeexdsp.so.1.* > /dev/null 2>&1; then
  apt=$out/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  aptArm=(-q -o APT::Architecture=armhf -o APT::Architectures::=armhf -o Dir::State::Lists="$apt/lists"
          -o Dir::Cache="$apt/cache" -o Dir::State::status=/dev/null)
  { apt-get "${aptArm[@]}" update && (cd "$peers" && rm -f ./*.deb &&
      apt-get "${aptArm[@]}" download libspeexdsp1:armhf libspeexdsp-dev:armhf); } > "$out/apt.log" 2>&1 || {
    cat "$out/apt.log" >&2
    exit 1
  }
  for deb in "$peers"/*.deb; do dpkg-deb -x "$deb" "$peers"; done
fi
speexVersion=$(cd "$peers" && ls ./libspeexdsp1_*.deb 2>/dev/null | sed 's/.*libspeexdsp1_\([^_]*\)_.*/\1/' | head -n 1)

target_flags=(-O2 -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -ffp-contract=off -Wl,-z,now)
arm-linux-gnueabihf-g++ "${target_flags[@]}" -std=c++17 -DTUL_SOURCE_DIR="\"$root\"" \
  -I"$root/include" -I"$root/tests" "$root/bench/pipeline_once.cpp" \
  "$build/libtul.so" -Wl,-rpath,"$build" -o "$out/pipeline_once"
arm-linux-gnueabihf-g++ "${target_flags[@]}" -std=c++17 -DTUL_SOURCE_DIR="\"$root\"" \
  -I"$peers/usr/include" -I"$root/tests" "$root/bench/speex_once.cpp" \
  "$(ls "$speexlib"/libspeexdsp.so.1.* | head -n 1)" -Wl,-rpath,"$speexlib" -o "$out/speex_once"

# count N PROGRAM ARGS...: guest instructions of one whole run.
count() {
  local file=$out/count.txt
  rm -f "$file"
  qemu-arm -L /usr/arm-linux-gnueabihf -plugin "$out/libqemu_count_insns.so,out=$file" "$@" > "$out/run.log" || {
    cat "$out/run.log" >&2
    exit 1
  }
  cat "$file"
}

if [ "$to" = 0 ]; then
  to=$(qemu-arm -L /usr/arm-linux-gnueabihf "$out/speex_once" 0 | awk '{print $2}')
fi
if [ "$from" -ge "$to" ]; then
  echo "$0: --from must be below --to ($to)" >&2
  exit 2
fi
n=$((to - from))
tulLow=$(count "$out/pipeline_once" --digest-last $profile "$from")
tulHigh=$(count "$out/pipeline_once" --digest-last $profile "$to")
tulDigest=$(awk '{print $NF}' "$out/run.log")
speexLow=$(count "$out/speex_once" "$from")
speexHigh=$(count "$out/speex_once" "$to")

echo "ARMv7 (VFPv3-D16, Thumb-2) instructions executed under qemu-arm, per 256-frame block,"
echo "blocks $from to $to of data/sample/scene.wav ($n blocks in steady state), tul in the $profileName profile:"
awk -v tl="$tulLow" -v th="$tulHigh" -v sl="$speexLow" -v sh="$speexHigh" -v n="$n" \
    -v sv="${speexVersion:-?}" -v d="$tulDigest" 'BEGIN {
  t = (th - tl) / n; s = (sh - sl) / n
  printf "  tul, two channels, push + process      %10.0f  (last block digest %s)\n", t, d
  printf "  SpeexDSP %s preprocessor, denoise   %10.0f\n", sv, s
  printf "  tul / SpeexDSP = %.2f\n", t / s
}'
