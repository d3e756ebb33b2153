#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and libFuzzer and runs each one for a while:
#   fuzz.sh [SECONDS] [NAME...]      (default 20 seconds each, every harness, several at once)
# Each run starts from the harness's seed corpus and regression cases; new inputs go to a scratch
# folder. A crash leaves its input in build-fuzz/crashes/NAME/ and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build="$root/build-fuzz"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV5_FUZZ=ON \
  -DZV5_BUILD_TESTS=OFF -DZV5_BUILD_BENCH=OFF >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$f" ] && [ -f "$f" ] && names+=("$(basename "$f" | sed 's/^fuzz_//')")
  done
fi

# The memory a harness may take (resident MB, and the largest single allocation in MB). Readers of
# files that hold a few MB at most (pictures, ROM databases and sets) get limits far below what a
# length field could make them allocate, so an allocation sized by a claim fails the run.
memory_limits() {
  case $1 in
    still_image) echo "-rss_limit_mb=1024 -malloc_limit_mb=256" ;;
    rom_db|rom_db_file|romset|zip) echo "-rss_limit_mb=1536 -malloc_limit_mb=512" ;;
    # A scene file whose repeated objects outgrow its size (a comet's copies, flames set up: 475 MB and
    # more on 64 KB) breaks these; a load within its budget peaks near 240 MB with the sanitizer's own.
    ase_text|ase_bas) echo "-rss_limit_mb=448 -malloc_limit_mb=64" ;;
    *) echo "-rss_limit_mb=4096" ;;
  esac
}

# AddressSanitizer keeps up to 256 MB of freed memory aside to catch late uses of it; the scene
# harnesses' inputs free tens of MB each, so under their limit that store, not a load, would fill it.
asan_options() {
  case $1 in
    ase_text|ase_bas) echo "quarantine_size_mb=64" ;;
    *) echo "" ;;
  esac
}

run_one() {
  local name=$1 seconds=$2 root=$3 build=$4
  local bin="$build/tests/fuzz/fuzz_$name" work="$build/fuzz-work/$name" crashes="$build/crashes/$name"
  rm -rf "$work"; mkdir -p "$work" "$crashes"
  local dirs=("$work" "$build/tests/fuzz/corpus/$name")
  [ -d "$root/tests/fuzz/regressions/$name" ] && dirs+=("$root/tests/fuzz/regressions/$name")
  # shellcheck disable=SC2046
  if ASAN_OPTIONS="$(asan_options "$name")" "$bin" -max_total_time="$seconds" -timeout=10 $(memory_limits "$name") \
      -print_final_stats=0 -artifact_prefix="$crashes/" "${dirs[@]}" >"$work.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -c . "$work.log") log lines)"
  else
    echo "fuzz $name: FAILED, input in $crashes/"; tail -n 40 "$work.log"; return 1
  fi
}
export -f run_one memory_limits asan_options
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" "$build"
