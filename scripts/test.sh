#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   address and undefined-behaviour sanitizers, in build-sanitize/
#   scripts/test.sh --thread     thread sanitizer, in build-thread/ (run it before landing a
#                                change to threads or locks)
# Arguments after the option go to ctest, e.g. scripts/test.sh --thread -R 'MainThread|Device'.
# LY_JOBS sets how many jobs the build and the tests run at once (default: one per processor), e.g.
# LY_JOBS=1 scripts/test.sh on a small machine that is in use meanwhile.
#
# Each build is configured by scripts/configure.sh (its options are described there); build/ as
# scripts/run.sh configures it, so the two share what is compiled. The plain build compiles every
# unit on its own, so a unit that does not include what it uses fails it; the sanitizer builds
# compile in batches of units. The plain build also builds the benchmarks and runs each once at its
# smallest size, timing nothing (BenchSmoke.*), so one that fails or never ends is seen.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/bootstrap.sh"
# Every source formatted as .clang-format says; the script names any file that is not.
"$top/scripts/check-format.sh"

build="$top/build"
kind=plain
extra=()
case "${1:-}" in
  --sanitize)
    shift
    build="$top/build-sanitize"
    kind=sanitize
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # Only leaks inside libraries of the system are suppressed; see the file.
    export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp"
    ;;
  --thread)
    shift
    build="$top/build-thread"
    kind=thread
    # Only hand-overs inside libraries built without the sanitizer are suppressed; see the file.
    export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
    ;;
esac
# A run of every test starts each test program once; a run given ctest arguments (a pattern of
# suite names) registers one test per suite, so the pattern can name them.
if [ "$#" -eq 0 ]; then extra+=(-DLY_TESTS_PER_PROGRAM=ON); else extra+=(-DLY_TESTS_PER_PROGRAM=OFF); fi
jobs="${LY_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "LY_JOBS must be a number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
"$top/scripts/configure.sh" "$build" "$kind" "${extra[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"

# A test that fails is run once more, so one unlucky timing on a busy machine does not fail the
# run; a real fault fails twice. Every test that needed the second run is named at the end: each
# one is a fault to mend.
failed_log="$build/Testing/Temporary/LastTestsFailed.log"
status=0
ctest --output-on-failure --timeout 300 -j "$jobs" "$@" || status=$?
# Cases that skipped, with the first line of the reason each gave: a check that did not run.
mapfile -t skipped < <(awk '
  /^\[ RUN      \] / { reason = ""; grab = 0; next }
  grab { reason = $0; grab = 0; next }
  / Skipped$/ { grab = 1; next }
  /^\[  SKIPPED \] [^ ]+ \(/ { print $4 (reason != "" ? ": " reason : ""); reason = "" }
' "$build/Testing/Temporary/LastTest.log" | sort -u)
retried=()
failed_cases=()
if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then
  mapfile -t retried < <(cut -d: -f2- "$failed_log")
  # A test that is a whole test program names the cases that failed in its output.
  mapfile -t failed_cases < <(grep -ho '^\[  FAILED  \] [A-Za-z0-9_/.]*' "$build/Testing/Temporary/LastTest.log" \
                                | cut -c14- | grep -F . | sort -u)
  status=0
  ctest --output-on-failure --timeout 300 -j "$jobs" --rerun-failed || status=$?
fi
if [ "${#retried[@]}" -gt 0 ]; then
  still=()
  if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then mapfile -t still < <(cut -d: -f2- "$failed_log"); fi
  echo
  echo "Tests that failed their first run (${#retried[@]}):"
  for name in "${retried[@]}"; do
    if printf '%s\n' "${still[@]}" | grep -qxF -- "$name"; then
      echo "  $name: failed again"
    else
      echo "  $name: passed only on the second run (flaky)"
    fi
  done
  if [ "${#failed_cases[@]}" -gt 0 ]; then
    echo "Cases that failed in the first run:"
    printf '  %s\n' "${failed_cases[@]}"
  fi
fi
if [ "${#skipped[@]}" -gt 0 ]; then
  echo
  echo "Cases that skipped (${#skipped[@]}):"
  printf '  %s\n' "${skipped[@]}"
fi
exit "$status"
