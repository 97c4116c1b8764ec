#!/usr/bin/env bash
# Builds the library, tests and tools for the host and for the ARM target, and
# runs every test on both (the target's under qemu-arm); then the robustness
# checks of scripts/robustness.sh (sanitizers, fuzzing, threads, valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in host arm; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
# The x86-64 library without its AVX2 path: the SSE2 path alone must give the
# same bits (golden digests, the tracker and kernel cross-checks).
echo "=== host without AVX2: configure, build and the bit-exact tests"
cmake -S . -B build/host-sse2 -DCMAKE_BUILD_TYPE=Release -DTUL_AVX2=OFF -DTUL_BUILD_TOOLS=OFF \
  -DTUL_BUILD_BENCH=OFF -DTUL_BUILD_EXAMPLES=OFF > /dev/null
cmake --build build/host-sse2 -j "$jobs" --target test_pipeline test_postfilter test_dsp test_beamformer test_network
for t in test_pipeline test_postfilter test_dsp test_beamformer test_network; do build/host-sse2/tests/$t --gtest_brief=1; done
# The per-bin passes in their one-lane scalar form (the ARM target's path) on
# the host: the same bits again, without emulation.
echo "=== host, scalar lanes: configure, build and the bit-exact tests"
cmake -S . -B build/host-scalar -DCMAKE_BUILD_TYPE=Release -DTUL_LANES=scalar -DTUL_BUILD_TOOLS=OFF \
  -DTUL_BUILD_BENCH=OFF -DTUL_BUILD_EXAMPLES=OFF > /dev/null
cmake --build build/host-scalar -j "$jobs" --target test_pipeline test_postfilter test_dsp test_beamformer test_network
for t in test_pipeline test_postfilter test_dsp test_beamformer test_network; do build/host-scalar/tests/$t --gtest_brief=1; done

# === Robustness: sanitizers, fuzzing, threads, valgrind (scripts/robustness.sh)
scripts/robustness.sh
# === end of robustness
