#!/bin/sh
# The example host program gives the same output for the same audio in every
# sample format: the 16-bit recording rewritten as 24- and 32-bit integer,
# float and double WAV and 16- and 24-bit FLAC enhances to the same file, bit
# for bit; 8-bit audio (not representable in 16 bits) enhances to the same
# file as its 16-bit copy.
# Usage: example_formats_test.sh EXAMPLE CONVERT INPUT WORK_DIR
set -u
example=$1; convert=$2; input=$3; work=$4
mkdir -p "$work"
fail=0
check() { if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; fail=1; fi; }

"$example" "$input" "$work/reference.wav" 2>/dev/null; check $? "16-bit input enhanced"

# format, file name: each must give the reference output.
for row in s16:s16.wav s24:s24.wav s32:s32.wav f32:f32.wav f64:f64.wav flac16:s16.flac flac24:s24.flac; do
  format=${row%%:*}; file=$work/in_${row#*:}
  "$convert" "$input" "$file" "$format"; check $? "$format: written"
  "$example" "$file" "$work/out_$format.wav" 2>/dev/null; check $? "$format: enhanced"
  cmp -s "$work/out_$format.wav" "$work/reference.wav"; check $? "$format: output equals the 16-bit input's, bit for bit"
done

"$convert" "$input" "$work/in_u8.wav" u8 && "$convert" "$work/in_u8.wav" "$work/in_u8_as_s16.wav" s16
check $? "u8: written, and copied back to 16 bits"
"$example" "$work/in_u8.wav" "$work/out_u8.wav" 2>/dev/null; check $? "u8: enhanced"
"$example" "$work/in_u8_as_s16.wav" "$work/out_u8_as_s16.wav" 2>/dev/null; check $? "u8 as 16-bit: enhanced"
cmp -s "$work/out_u8.wav" "$work/out_u8_as_s16.wav"; check $? "u8: output equals its 16-bit copy's, bit for bit"
exit $fail
