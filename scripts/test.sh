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

# === Robustness: sanitizers, fuzzing, threads, valgrind (scripts/robustness.sh)
scripts/robustness.sh
# === end of robustness
