#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
packages=(cmake make g++ pkg-config googletest libbenchmark-dev
          g++-arm-linux-gnueabihf qemu-user
          libsndfile1-dev libsoxr-dev libfftw3-dev libkissfft-dev libspeexdsp-dev
          libwebrtc-audio-processing-dev "$@")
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
