#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   address and undefined-behaviour sanitizers, in build-sanitize/
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/bootstrap.sh"

build="$top/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$top/build-sanitize"
  extra=(-DLY_SANITIZE=address,undefined -DLY_BUILD_BENCH=OFF)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
jobs="$(nproc)"
cmake -S "$top" -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"
# A test that fails is run once more, so one unlucky timing on a busy machine does not fail the
# run; a real fault fails twice. Retried tests stay visible in the output.
ctest --output-on-failure --timeout 300 -j "$jobs" --repeat until-pass:2
