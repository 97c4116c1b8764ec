#!/bin/sh
# The plugins installed by `cmake --install` and run in real hosts: lv2ls and
# lv2apply (lilv-utils) for the LV2 plugin, applyplugin (ladspa-sdk) for the
# LADSPA plugin, on a bundled scene. The output, with the latency that the
# plugin's latency port reports removed from its start, must equal
# `tul enhance`'s over every sample the host wrote after the latency:
#   lv2apply (32-bit float WAV in and out): bit for bit at 16 kHz with each
#     control setting; at 44.1 kHz against `tul enhance --rate input` within
#     50 dB (the resamplers' rounding, which the enhanced profile's speech
#     detector and noise reference, deciding per block, carry into the gain;
#     about 58 dB here), at exactly the reported latency;
#   applyplugin (16-bit WAV only; it writes floor(32768 x)): the 16-bit
#     samples equal floor(32768 y) of `tul enhance`'s float output y.
# Exits 77 (skipped) when neither host program is installed.
# Usage: plugin_hosts.sh BUILD_DIR PLUGIN_PROBE TUL SOURCE_DIR WORK_DIR
set -eu
build=$1 probe=$2 tul=$3 source=$4 work=$5
have_lv2=yes have_ladspa=yes
command -v lv2apply > /dev/null && command -v lv2ls > /dev/null || have_lv2=no
command -v applyplugin > /dev/null || have_ladspa=no
if [ $have_lv2 = no ] && [ $have_ladspa = no ]; then
  echo "SKIP: neither lv2apply/lv2ls (lilv-utils) nor applyplugin (ladspa-sdk) is installed"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component plugins > "$work/install.log"
for f in lib/lv2/tul.lv2/manifest.ttl lib/lv2/tul.lv2/tul.ttl lib/lv2/tul.lv2/tul.so lib/ladspa/tul.so; do
  [ -f "$prefix/$f" ] || { echo "FAIL not installed: $f"; exit 1; }
done
echo "ok   installed: lib/lv2/tul.lv2/{manifest.ttl,tul.ttl,tul.so} lib/ladspa/tul.so"

scene=$source/data/sample/scene_snr05.wav
"$probe" convert "$scene" "$work/scene16.wav" 16000
"$probe" convert "$scene" "$work/scene44.wav" 44100

# check NAME COMMAND...: runs a comparison and reports it.
check() {
  name=$1; shift
  if out=$("$@"); then echo "ok   $name: $out"; else echo "$out"; echo "FAIL $name"; exit 1; fi
}

if [ $have_lv2 = yes ]; then
  export LV2_PATH=$prefix/lib/lv2
  lv2ls | grep -qx 'urn:tul:enhance' || { echo "FAIL lv2ls does not list urn:tul:enhance"; exit 1; }
  echo "ok   lv2ls lists urn:tul:enhance"
  so=$prefix/lib/lv2/tul.lv2/tul.so
  for rate in 16000 44100; do
    latency=$("$probe" latency lv2 "$so" $rate)
    echo "ok   LV2 latency port at $rate Hz: $latency frames"
    [ $rate = 16000 ] && [ "$latency" != 511 ] && { echo "FAIL latency $latency at 16 kHz, expected 511"; exit 1; }
    in=$work/scene16.wav
    extra=""
    [ $rate = 44100 ] && in=$work/scene44.wav && extra="--rate input"
    # lv2apply's controls, then the same setting in tul enhance's options.
    while IFS='|' read -r controls options; do
      [ $rate = 44100 ] && [ "$controls" != "-" ] && continue  # one setting is enough there
      tag=$rate$(echo "$controls" | tr -d ' -')
      set --
      [ "$controls" != "-" ] && set -- $controls
      lv2apply -i "$in" -o "$work/lv2_$tag.wav" "$@" urn:tul:enhance
      "$tul" enhance "$in" "$work/cli_$tag.wav" --subtype float -q $options $extra
      # At 44.1 kHz the plugin's resamplers start primed with silence, so
      # their rounding differs from the tool's: close, and only at exactly
      # the reported latency (one frame off gives about 14 dB).
      tolerance=""
      [ $rate = 44100 ] && tolerance=50
      check "lv2apply $controls at $rate Hz = tul enhance $options $extra" \
        "$probe" compare "$work/lv2_$tag.wav" "$work/cli_$tag.wav" "$latency" $tolerance
      if [ $rate = 44100 ]; then
        for off in -1 1; do
          if "$probe" compare "$work/lv2_$tag.wav" "$work/cli_$tag.wav" $((latency + off)) 40 > /dev/null; then
            echo "FAIL at latency $latency$off the output is as close: the latency is not exact"; exit 1
          fi
        done
        echo "ok   one frame off the reported latency the output is not close"
      fi
    done <<LIST
-|--profile enhanced
-c profile 0|--profile default
-c bypass 1|--profile enhanced --bypass
-c marker 1|--profile enhanced --marker
LIST
  done
else
  echo "SKIP LV2: lv2apply/lv2ls (lilv-utils) not installed"
fi

# The installed plugins in host calls of 1, 17, 64, 256 and 1000 frames (the
# output written over microphone A's buffer): the same output as lv2apply's
# (or, without it, as 256-frame calls) bit for bit, at 16 and 44.1 kHz.
for rate in 16000 44100; do
  in=$work/scene16.wav
  [ $rate = 44100 ] && in=$work/scene44.wav
  for kind in lv2 ladspa; do
    so=$prefix/lib/$kind/tul.so
    [ $kind = lv2 ] && so=$prefix/lib/lv2/tul.lv2/tul.so
    reference=$work/lv2_$rate.wav
    if [ ! -f "$reference" ]; then
      reference=$work/sweep_${kind}_${rate}_reference.wav
      "$probe" run $kind "$so" "$in" "$reference" 256
    fi
    for block in 1 17 64 256 1000; do
      "$probe" run $kind "$so" "$in" "$work/sweep_${kind}_${rate}_$block.wav" $block
      "$probe" compare "$work/sweep_${kind}_${rate}_$block.wav" "$reference" 0 > /dev/null ||
        { echo "FAIL $kind at $rate Hz in calls of $block frames differs from $(basename "$reference")"; exit 1; }
    done
    echo "ok   $kind at $rate Hz in calls of 1, 17, 64, 256, 1000 frames: the same output as $(basename "$reference")"
  done
done

if [ $have_ladspa = yes ]; then
  so=$prefix/lib/ladspa/tul.so
  latency=$("$probe" latency ladspa "$so" 16000)
  echo "ok   LADSPA latency port at 16000 Hz: $latency frames"
  [ "$latency" = 511 ] || { echo "FAIL latency $latency at 16 kHz, expected 511"; exit 1; }
  # The controls in port order: profile, bypass, marker.
  LADSPA_PATH=$prefix/lib/ladspa applyplugin "$scene" "$work/ladspa.wav" tul.so tul 1 0 0 > "$work/applyplugin.log"
  "$tul" enhance "$scene" "$work/cli_ladspa.wav" --subtype float --profile enhanced -q
  check "applyplugin at 16000 Hz = tul enhance --profile enhanced" \
    "$probe" compare "$work/ladspa.wav" "$work/cli_ladspa.wav" "$latency" floor16
else
  echo "SKIP LADSPA: applyplugin (ladspa-sdk) not installed"
fi
