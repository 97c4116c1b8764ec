#!/usr/bin/env bash
# Builds the block attack driver (fuzz/block_attack.cpp) with the library's
# sources of a source tree, for the host under AddressSanitizer and
# UndefinedBehaviorSanitizer, or for the ARM target (run under qemu-arm):
#   fuzz/block_attack.sh host|arm [SOURCE_TREE] [OUTPUT]
# SOURCE_TREE defaults to this checkout; OUTPUT to build/attack-host or
# build/attack-arm. Then, for example:
#   build/attack-host words pointer | awk '{print $3}' | sort | uniq -c
#   qemu-arm -L /usr/arm-linux-gnueabihf build/attack-arm samples
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?host or arm}
tree=${2:-$root}
out=${3:-$root/build/attack-$target}
mkdir -p "$(dirname "$out")"
flags=(-std=c++17 -O2 -ffp-contract=off -fno-fast-math -fno-math-errno -fno-exceptions -fno-rtti
       -I"$tree/include" -I"$tree/src")
case $target in
  host) cxx=(g++ -mno-fma -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g) ;;
  arm) cxx=(arm-linux-gnueabihf-g++ -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -marm -static -Wno-psabi) ;;
  *) echo "host or arm" >&2; exit 2 ;;
esac
"${cxx[@]}" "${flags[@]}" "$root/fuzz/block_attack.cpp" $(find "$tree/src" -name '*.cpp' | sort) -o "$out"
echo "$out"
