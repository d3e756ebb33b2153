#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test: the release build, then the
# unit tests again under AddressSanitizer+UndefinedBehaviorSanitizer and ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup-deps.sh"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
# Each test runs in a process of its own; every test program also runs once whole in one process
# (label whole), here and in the sanitizer builds. The tests labelled slow (the recording past 1 GiB,
# the million-event accounting invariants: half a minute here) run in this build only: under the
# sanitizers they take minutes.
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure --timeout 300

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZV5_SANITIZE=ON -DZV5_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure --timeout 600 -LE slow

"$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZV5_TSAN=ON -DZV5_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$root/build-tsan" -j"$jobs" --output-on-failure --timeout 600 -L tsan

# Every fuzz harness under libFuzzer for a short while (seeds and regressions replay in each build above).
"$root/scripts/fuzz.sh" "${ZV5_FUZZ_SECONDS:-20}"
