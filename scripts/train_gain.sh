#!/usr/bin/env bash
# Regenerates the enhanced profile's learned gain: the training data from the
# library's own stages (tul-dump-gain-features, scenes of the training talkers),
# the training (tools/train_gain/train_gain.py, Debian's python3-torch on the
# CPU, deterministic), data/learned_gain.txt and the generated tables.
# The features come from the library's stages, so any change upstream of the
# learned gain (classifier, beamformer, trackers) calls for this again.
# Needs scripts/deps.sh --corpus. Usage: scripts/train_gain.sh [BUILD_DIR]
#   (default build/host; the dump goes to BUILD_DIR/train_gain/)
# Extra options for tul-dump-gain-features (e.g. --scenes 960) may be passed
# in DUMP_OPTIONS, for train_gain.py in TRAIN_GAIN_OPTIONS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/host}
[ -d "$build" ] || cmake --preset host -S "$root"
cmake --build "$build" -j "${JOBS:-6}" --target tul-dump-gain-features gentables
mkdir -p "$build/train_gain"
start=$(date +%s)
# shellcheck disable=SC2086
"$build/bin/tul-dump-gain-features" --out "$build/train_gain/gain.bin" ${DUMP_OPTIONS:-}
# shellcheck disable=SC2086
/usr/bin/python3 "$root/tools/train_gain/train_gain.py" --data "$build/train_gain/gain.bin" \
  --out "$root/data/learned_gain.txt" ${TRAIN_GAIN_OPTIONS:-}
gentables=$(find "$build" -name gentables -type f -perm -u+x | head -1)
"$gentables" "$root/src/tables/generated" "$root/data"
echo "train_gain.sh: data, training and tables in $(( $(date +%s) - start )) s"
