#!/bin/sh
# The library's subsystems are layered: each may include only its own headers
# and those of the layers below it, so a lower subsystem never depends on an
# upper one (and the Instance, defined in interface/, is known to that layer
# alone). Every library source may include the public header tul/tul.h.
#   tables < dsp < classifier, postfilter, network < beamformer < interface
# (network: the learned gain, which sees arrays alone, like the postfilter)
# Usage: check_layering.sh SOURCE_DIR
set -u
src=$1/src

allowed() {
    case $1 in
        tables)     echo "tables" ;;
        dsp)        echo "dsp tables" ;;
        classifier) echo "classifier dsp tables" ;;
        postfilter) echo "postfilter dsp tables" ;;
        beamformer) echo "beamformer postfilter dsp tables" ;;
        network)    echo "network dsp tables" ;;
        interface)  echo "interface beamformer classifier postfilter network dsp tables" ;;
        *)          echo "" ;;
    esac
}

violations=$(
for dir in "$src"/*/; do
    layer=$(basename "$dir")
    permitted=$(allowed "$layer")
    if [ -z "$permitted" ]; then
        echo "FAIL src/$layer is not a known layer"; continue
    fi
    # Every quoted include of every file in the folder (generated fragments too).
    for file in $(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort); do
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | while IFS= read -r line; do
            target=$(echo "$line" | sed 's/^[^"]*"\([^"]*\)".*/\1/')
            [ "$target" = "tul/tul.h" ] && continue
            case $target in
                */*) top=${target%%/*} ;;
                *)   top=$layer ;;  # a file of the same folder
            esac
            ok=0
            for p in $permitted; do [ "$top" = "$p" ] && ok=1; done
            [ $ok -eq 1 ] || echo "FAIL ${file#$1/}:${line%%:*}: $layer includes $target (layer $top)"
        done
    done
done)

if [ -n "$violations" ]; then
    echo "$violations"
    echo "layers, lowest first: tables < dsp < classifier, postfilter, network < beamformer < interface"
    exit 1
fi
echo "ok   every include in src/ points to its own layer or one below"
exit 0
