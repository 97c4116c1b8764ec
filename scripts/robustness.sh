#!/usr/bin/env bash
# Robustness checks, run by scripts/test.sh after the host and ARM builds:
#   asan      the whole test suite built with AddressSanitizer and
#             UndefinedBehaviorSanitizer (any report aborts the test)
#   fuzz      the entry-point fuzz target for TUL_FUZZ_SECONDS (default 90 s)
#             from the seed corpus fuzz/corpus (call sequences and damage to
#             the whole block; an input running over 20 s counts as a hang)
#   tsan      eight blocks on eight threads under ThreadSanitizer
#   valgrind  memcheck on the example host program (needs build/host)
# Usage: scripts/robustness.sh [STAGE...]   (default: asan fuzz tsan valgrind)
# Longer runs, not part of the test command:
#   fuzz-long  TUL_FUZZ_SECONDS (default 3600) on TUL_FUZZ_JOBS (default 4)
#              processes, the corpus kept in build/fuzz/corpus-long
#   soak       one hour of audio through one block (build/host/tests/tul_soak)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan fuzz tsan valgrind)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}

fuzzBuild() {
  cmake --preset fuzz > /dev/null
  cmake --build --preset fuzz -j "$jobs"
}

for stage in "${stages[@]}"; do
  start=$(date +%s)
  case "$stage" in
    asan)
      echo "=== asan: configure, build and run the tests with AddressSanitizer and UndefinedBehaviorSanitizer"
      cmake --preset asan > /dev/null
      cmake --build --preset asan -j "$jobs"
      ctest --preset asan -j "$jobs"
      ;;
    fuzz)
      seconds=${TUL_FUZZ_SECONDS:-90}
      echo "=== fuzz: the entry points for ${seconds} s"
      fuzzBuild
      work=build/fuzz/corpus-ci
      rm -rf "$work" && mkdir -p "$work"
      status=0
      build/fuzz/fuzz/tul_fuzz_entry_points -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/ "$work" fuzz/corpus > build/fuzz/ci.log 2>&1 || status=$?
      grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' \
        build/fuzz/ci.log || true
      if [ "$status" -ne 0 ]; then
        tail -n 60 build/fuzz/ci.log
        echo "fuzz: finding (status $status), see build/fuzz/ci.log and build/fuzz/crash-*"
        exit 1
      fi
      echo "fuzz: corpus $(ls "$work" | wc -l) inputs, no findings"
      ;;
    fuzz-long)
      seconds=${TUL_FUZZ_SECONDS:-3600}
      fuzzJobs=${TUL_FUZZ_JOBS:-4}
      echo "=== fuzz-long: the entry points for ${seconds} s on ${fuzzJobs} processes"
      fuzzBuild
      work=build/fuzz/corpus-long
      mkdir -p "$work"
      build/fuzz/fuzz/tul_fuzz_entry_points -fork="$fuzzJobs" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix=build/fuzz/ "$work" fuzz/corpus
      echo "fuzz-long: corpus $(ls "$work" | wc -l) inputs"
      ;;
    tsan)
      echo "=== tsan: eight blocks on eight threads with ThreadSanitizer"
      cmake --preset tsan > /dev/null
      cmake --build --preset tsan -j "$jobs"
      ctest --preset tsan
      ;;
    valgrind)
      echo "=== valgrind: memcheck on the example host program"
      example=build/host/examples/tul_example
      [ -x "$example" ] || { echo "valgrind: build the host preset first"; exit 1; }
      valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --track-origins=yes "$example" data/sample/scene.wav build/host/valgrind-example.wav
      echo "valgrind: no errors"
      ;;
    soak)
      echo "=== soak: one hour of audio through one block"
      soak=build/host/tests/tul_soak
      [ -x "$soak" ] || { echo "soak: build the host preset first"; exit 1; }
      "$soak" --seconds "${TUL_SOAK_SECONDS:-3600}" --hostile-every "${TUL_SOAK_HOSTILE_EVERY:-60}"
      ;;
    *)
      echo "unknown stage: $stage"; exit 2
      ;;
  esac
  echo "=== $stage: $(( $(date +%s) - start )) s"
done
