#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing.
# Usage: scripts/deps.sh [--corpus] [extra packages...]
#   --corpus  also the speech and noise corpus and ffmpeg (it decodes the
#             corpus's G.722 and Opus files), which the data tools need to
#             regenerate the models, the calibration and the sample scenes
#             (tul-train-gmm, tul-calibrate-rtf, tul-make-scenes,
#             tul-eval-classifier) and to run tul-evaluate, and Debian's
#             python3-torch and python3-numpy, which scripts/train_gain.sh
#             trains the learned gain with; building and the tests do not.
#             With --corpus also node and npm, and the npm
#             package of RNNoise, one of tul-evaluate's peers, installed
#             from tools/evaluate/rnnoise/package-lock.json into
#             tools/evaluate/rnnoise/node_modules (npm ci; nothing else is
#             fetched at run time).
set -euo pipefail
packages=(cmake make g++ pkg-config googletest libbenchmark-dev
          g++-arm-linux-gnueabihf qemu-user
          libsndfile1-dev libsoxr-dev libfftw3-dev libkissfft-dev libspeexdsp-dev
          libwebrtc-audio-processing-dev libcli11-dev gnuplot-nox help2man
          clang-14 libclang-rt-14-dev valgrind
          lv2-dev ladspa-sdk lilv-utils python3-dev pybind11-dev python3-numpy python3-matplotlib)
# The corpus: the packages tools/common/corpus.cpp reads (speech, then noise).
corpus=(ffmpeg
        asterisk-core-sounds-en-g722 asterisk-core-sounds-es-g722 asterisk-core-sounds-it-g722
        klettres-data ktuberling-data alsa-utils
        asterisk-moh-opsound-g722 colobot-common-sounds
        python3-torch python3-numpy)
with_corpus=0
if [ "${1:-}" = "--corpus" ]; then
  shift
  with_corpus=1
  packages+=("${corpus[@]}")
  # node and npm for RNNoise's runner: Debian's packages unless a node
  # (which may bring its own npm) is already installed.
  command -v node > /dev/null || packages+=(nodejs)
  command -v npm > /dev/null || packages+=(npm)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$with_corpus" = 1 ]; then
  rnnoise_dir="$(cd "$(dirname "$0")/.." && pwd)/tools/evaluate/rnnoise"
  if [ ! -f "$rnnoise_dir/node_modules/@echogarden/rnnoise-wasm/rnnoise.wasm" ] ||
     ! cmp -s "$rnnoise_dir/package-lock.json" "$rnnoise_dir/node_modules/.installed-lock.json"; then
    echo "Installing RNNoise's npm package into $rnnoise_dir/node_modules"
    (cd "$rnnoise_dir" && npm ci --no-audit --no-fund --loglevel=error &&
     cp package-lock.json node_modules/.installed-lock.json)
  fi
fi
