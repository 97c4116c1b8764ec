#!/bin/sh
# The command-line tool end to end on the bundled recording: enhancement
# with and without the marker, the detector's verdicts, the example host
# program giving the same output, and clear failures on bad input.
# Usage: cli_test.sh TUL EXAMPLE SOURCE_DIR WORK_DIR
set -u
tul=$1; example=$2; src=$3; work=$4
mkdir -p "$work"
scene="$src/data/sample/scene.wav"
fail=0
check() { if [ "$1" -eq "$2" ]; then echo "ok   $3"; else echo "FAIL $3 (exit $1, expected $2)"; fail=1; fi; }

"$tul" enhance "$scene" "$work/plain.wav" 2>/dev/null; check $? 0 "enhance"
"$tul" enhance "$scene" "$work/marked.wav" --marker 2>/dev/null; check $? 0 "enhance --marker"
"$tul" detect-marker "$work/marked.wav" > /dev/null; check $? 0 "marker found in marked output"
"$tul" detect-marker "$work/plain.wav" > /dev/null; check $? 1 "marker absent from unmarked output"
"$tul" detect-marker "$scene" > /dev/null 2>&1; check $? 1 "marker absent from the raw input (microphone A)"
cat "$scene" | "$tul" enhance - - 2>/dev/null | cat > "$work/piped.wav"; check $? 0 "enhance through pipes"
# A pipe gets a streamed WAV (a header of unknown length), the same samples.
tail -c +45 "$work/plain.wav" > "$work/plain.data"; tail -c +45 "$work/piped.wav" > "$work/piped.data"
cmp -s "$work/plain.data" "$work/piped.data"; check $? 0 "pipes give the same samples as files"
"$tul" enhance - - < "$scene" > "$work/redirected.wav" 2>/dev/null; check $? 0 "enhance into a redirected file"
cmp -s "$work/plain.wav" "$work/redirected.wav"; check $? 0 "a redirected output equals the file output"
"$tul" enhance "$scene" "$work/default.wav" --profile default 2>/dev/null; check $? 0 "enhance --profile default"
"$example" "$scene" "$work/example.wav" 2>/dev/null; check $? 0 "example host program"
cmp -s "$work/default.wav" "$work/example.wav"; check $? 0 "--profile default equals the example program (the library's default)"
"$tul" enhance "$scene" "$work/enhanced.wav" --profile enhanced 2>/dev/null; check $? 0 "enhance --profile enhanced"
cmp -s "$work/plain.wav" "$work/enhanced.wav"; check $? 0 "tul enhance uses the enhanced profile by default"
cmp -s "$work/default.wav" "$work/enhanced.wav"; check $? 1 "--profile enhanced differs from --profile default"
"$example" "$scene" "$work/example_enhanced.wav" --enhanced 2>/dev/null; check $? 0 "example host program, code 4 set"
cmp -s "$work/enhanced.wav" "$work/example_enhanced.wav"; check $? 0 "--profile enhanced equals the library with code 4"
"$tul" enhance "$scene" "$work/x.wav" --profile best 2>/dev/null; check $? 2 "an unknown profile is refused"
"$tul" enhance "$src/data/sample/scene_snr05_speech_a.wav" "$work/x.wav" 2> "$work/mono.err"; check $? 1 "mono input refused"
grep -q "need two channels" "$work/mono.err"; check $? 0 "mono input message"
"$tul" enhance "$work/missing.wav" "$work/x.wav" 2>/dev/null; check $? 1 "missing input refused"
app="$src/data/sample/scene_appliance_snr05"
"$tul" enhance "$app.wav" "$work/app.wav" 2>/dev/null; check $? 0 "enhance an appliance scene"
"$tul" compare "${app}_speech_a.wav" "$work/app.wav" --noisy "$app.wav" --min-sisdr 5 --min-stoi 0.85 > "$work/compare.txt"
check $? 0 "compare: the enhanced scene passes its thresholds"
grep -q "pause attenuation" "$work/compare.txt"; check $? 0 "compare reports the pause attenuation"
"$tul" compare "${app}_speech_a.wav" "$work/app.wav" --min-sisdr 40 > /dev/null; check $? 1 "compare: a missed threshold fails"
"$tul" compare "${app}_speech_a.wav" "$work/app.wav" --min-sisdr x 2>/dev/null; check $? 2 "compare: a bad number is refused"
"$tul" frobnicate 2>/dev/null; check $? 2 "unknown command"
exit $fail
