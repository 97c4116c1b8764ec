#!/usr/bin/env bash
# Builds the host tools and enhances the bundled two-microphone recording:
# data/sample/scene.wav (channel A, channel B) -> build/sample-enhanced.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host > /dev/null
cmake --build --preset host -j "$(nproc)" --target tul_cli
input=${1:-data/sample/scene.wav}
output=${2:-build/sample-enhanced.wav}
build/host/bin/tul enhance "$input" "$output"
