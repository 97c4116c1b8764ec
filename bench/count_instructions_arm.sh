#!/usr/bin/env bash
# Instructions per steady-state 256-frame block on the ARMv7 target, counted
# under qemu-arm, for the library (push + process, both channels) and for
# Debian's armhf SpeexDSP preprocessor (denoise only, channel A, frames of 256
# samples), with the ratio.
#
# The count is that of the emulated guest: every ARM or Thumb-2 instruction
# the process executes (the library is built in the ARM instruction set, the C
# library and SpeexDSP are Debian's Thumb-2 builds), added up per translated
# block by a small emulator plugin (bench/qemu_count_insns.c, built here with
# the host compiler). Each driver runs twice, over the first FROM blocks and
# over the first TO blocks of data/sample/scene.wav; the difference divided by
# TO - FROM is the cost of one block in steady state (start-up, reading the
# recording, initialisation and the first FROM blocks cancel out; the drivers
# do no per-block work of their own besides the call).
#
# SpeexDSP comes from Debian's armhf packages, fetched with `apt-get download`
# and unpacked with `dpkg-deb -x` into the build folder (never installed).
#
# With --functions, the library's run is also profiled (the plugin counts
# every translated block on its own, see bench/qemu_count_insns.c) and the
# costliest functions are listed with their instructions per steady-state
# block, from the same two runs differenced (inlined code counts in the
# function it was inlined into; the rest of the process by file).
#
#   bench/count_instructions_arm.sh [--build DIR] [--from N] [--to N] [--profile default|enhanced]
#                                   [--functions [N]]
#
#   --build DIR   ARM build directory holding libtul.so (default build/arm; configured
#                 with the arm preset and built there first)
#   --from N      blocks run before the counted ones (default 1)
#   --to N        blocks run in all (default 0: the whole recording)
#   --profile P   only the library's profile P (by default both: default, then the
#                 enhanced one in its full form, as bench/pipeline_once --enhanced runs it)
#   --functions   also list the N costliest functions (default 24)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/arm
from=1
to=0
profiles="default enhanced"
functions=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --from) from=$2; shift 2 ;;
    --to) to=$2; shift 2 ;;
    --profile)
      case $2 in default|enhanced) profiles=$2 ;; *) echo "$0: --profile default|enhanced" >&2; exit 2 ;; esac
      shift 2 ;;
    --functions)
      functions=24
      shift
      if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then functions=$1; shift; fi ;;
    *) echo "usage: $0 [--build DIR] [--from N] [--to N] [--profile default|enhanced] [--functions [N]]" >&2; exit 2 ;;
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
  -I"$peers/usr/include" -I"$root/tests" -I"$root/tools/speexdsp_peer" "$root/bench/speex_once.cpp" \
  "$(ls "$speexlib"/libspeexdsp.so.1.* | head -n 1)" -Wl,-rpath,"$speexlib" -o "$out/speex_once"

# count PROGRAM ARGS...: guest instructions of one whole run. With BLOCKS
# set, the run's per-translated-block counts are written there too.
count() {
  local file=$out/count.txt
  local options="out=$file"
  rm -f "$file"
  if [ -n "${BLOCKS:-}" ]; then options="$options,profile=$BLOCKS"; fi
  qemu-arm -L /usr/arm-linux-gnueabihf -plugin "$out/libqemu_count_insns.so,$options" "$@" > "$out/run.log" || {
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
speexLow=$(count "$out/speex_once" "$from")
speexHigh=$(count "$out/speex_once" "$to")

echo "ARMv7 (VFPv3-D16) instructions executed under qemu-arm, per 256-frame block,"
echo "blocks $from to $to of data/sample/scene.wav ($n blocks in steady state):"
defaultPerBlock=0
blocksLow= blocksHigh=
first=1
for profileName in $profiles; do
  profile=
  if [ "$profileName" = enhanced ]; then profile=--enhanced; fi
  # The function profile of the first profile counted.
  if [ "$functions" -gt 0 ] && [ "$first" = 1 ]; then
    blocksLow=$out/profile-low.txt
    blocksHigh=$out/profile-high.txt
    functionsProfile=$profileName
  else
    blocksLow= blocksHigh=
  fi
  first=0
  tulLow=$(BLOCKS=$blocksLow count "$out/pipeline_once" --digest-last $profile "$from")
  tulHigh=$(BLOCKS=$blocksHigh count "$out/pipeline_once" --digest-last $profile "$to")
  tulDigest=$(awk '{print $NF}' "$out/run.log")
  awk -v tl="$tulLow" -v th="$tulHigh" -v sl="$speexLow" -v sh="$speexHigh" -v n="$n" -v p="$profileName" \
      -v d="$tulDigest" -v def="$defaultPerBlock" 'BEGIN {
    t = (th - tl) / n; s = (sh - sl) / n
    label = p == "enhanced" ? "enhanced profile, full form" : p " profile"
    printf "  tul, %-27s two channels, push + process %10.0f  (last block digest %s)\n", label, t, d
    printf "    tul / SpeexDSP = %.2f\n", t / s
    if (def > 0) printf "    %s / default profile = %.3f\n", p, t / def
  }'
  if [ "$profileName" = default ]; then
    defaultPerBlock=$(awk -v tl="$tulLow" -v th="$tulHigh" -v n="$n" 'BEGIN { printf "%.0f", (th - tl) / n }')
  fi
done
awk -v sl="$speexLow" -v sh="$speexHigh" -v n="$n" -v sv="${speexVersion:-?}" 'BEGIN {
  printf "  SpeexDSP %s preprocessor, denoise -30 dB, channel A %10.0f\n", sv, (sh - sl) / n
}'
if [ "$functions" -gt 0 ]; then
  blocksLow=$out/profile-low.txt
  blocksHigh=$out/profile-high.txt
  # The library's function symbols (start, size, name; the Thumb bit
  # cleared) and its loaded segments (file offset to address), then each
  # profiled block is put in its function, or in its file outside the library.
  lib=$(readlink -f "$build/libtul.so")
  {
    arm-linux-gnueabihf-readelf -lW "$lib" | awk '$1 == "LOAD" { print "segment", $2, $3, $5 }'
    arm-linux-gnueabihf-nm -C -S --defined-only "$lib" | awk 'NF >= 4 && $3 ~ /^[tTwW]$/ {
      name = $4; for (i = 5; i <= NF; ++i) name = name " " $i
      print "symbol", $1, $2, name }'
    sed 's/^/low /' "$blocksLow"
    sed 's/^/high /' "$blocksHigh"
  } | awk -v lib="$lib" -v n="$n" -v top="$functions" '
    function hex(s,   v, i, c) {
      sub(/^0x/, "", s); v = 0
      for (i = 1; i <= length(s); ++i) { c = index("0123456789abcdef", tolower(substr(s, i, 1))); v = v * 16 + c - 1 }
      return v
    }
    $1 == "segment" { so[++segments] = hex($2); sv[segments] = hex($3); sz[segments] = hex($4); next }
    $1 == "symbol" {
      a = hex($2); a -= a % 2; s = hex($3); if (s == 0) next
      name = $4; for (i = 5; i <= NF; ++i) name = name " " $i
      ++symbols; symStart[symbols] = a; symEnd[symbols] = a + s; symName[symbols] = name; next
    }
    {
      file = $2; off = hex($3); key = file
      if (file == lib) {
        key = "libtul.so (outside a symbol)"
        for (i = 1; i <= segments; ++i) if (off >= so[i] && off < so[i] + sz[i]) { addr = off - so[i] + sv[i]; break }
        for (i = 1; i <= symbols; ++i) if (addr >= symStart[i] && addr < symEnd[i]) { key = symName[i]; break }
      } else {
        sub(/.*\//, "", key); key = key " (whole file)"
      }
      total[key] += ($1 == "high" ? 1 : -1) * $4
    }
    END {
      for (k in total) printf "%.0f\t%s\n", total[k] / n, k
    }' | sort -rn | head -n "$functions" | {
    echo "costliest functions of the library run ($functionsProfile profile), instructions per steady-state block:"
    awk -F '\t' '$1 != 0 { printf "  %8d  %s\n", $1, $2 }'
  }
fi
