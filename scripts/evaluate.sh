#!/usr/bin/env bash
# Builds tul-evaluate and runs the evaluation of the enhancement against the
# peers on the seeded evaluation scenes; results and plots go to
# build/host/evaluation/ (or --out DIR). Arguments are passed to tul-evaluate.
# Installs, besides the build packages, the Debian speech and noise packages
# of the corpus (tools/common/corpus.h) and ffmpeg, which decodes them, and
# node with RNNoise's npm package (a peer; required here).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --corpus
cmake --preset host > /dev/null
cmake --build --preset host -j "$(nproc)" --target tul-evaluate
# tul-evaluate does no work on a bare call: the defaults are named here.
if [ "$#" -eq 0 ]; then set -- --out build/host/evaluation; fi
build/host/bin/tul-evaluate --require-rnnoise "$@"
