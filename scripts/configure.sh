#!/usr/bin/env bash
# Configures a build folder of the whole tree the way scripts/run.sh and scripts/test.sh build it.
# One set of options per kind of build, so the two scripts share build/: the program that run.sh
# builds there is the one the tests use, and neither undoes what the other compiled.
#   scripts/configure.sh <build folder> plain|sanitize|thread [more cmake arguments]
# All: line tables only (the exception reports name file and line) instead of full debug
# information, the test programs' common headers precompiled and their own code compiled fast, to
# keep the CPU time of a whole run low.
#   plain: optimised; every unit compiled on its own, as a user's first build and a developer's
#     build compile it, so a unit that does not include what it uses fails here.
#   sanitize: address and undefined-behaviour sanitizers at -O1; thread: the thread sanitizer at
#     -O1. Both compile in batches of units (LY_UNITY_BUILD), and build no benchmarks.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -lt 2 ]; then
  echo "usage: $0 <build folder> plain|sanitize|thread [cmake arguments]" >&2
  exit 2
fi
build="$1"
kind="$2"
shift 2
flags="-O2 -g1 -DNDEBUG"
extra=(-DLY_FAST_TEST_BUILD=ON -DLY_TESTS_PER_SUITE=ON)
case "$kind" in
  plain)
    extra+=(-DLY_UNITY_BUILD=OFF)
    ;;
  sanitize)
    flags="-O1 -g1 -DNDEBUG"
    extra+=(-DLY_SANITIZE=address,undefined -DLY_BUILD_BENCH=OFF -DLY_UNITY_BUILD=ON)
    ;;
  thread)
    flags="-O1 -g1 -DNDEBUG"
    extra+=(-DLY_SANITIZE=thread -DLY_BUILD_BENCH=OFF -DLY_UNITY_BUILD=ON)
    ;;
  *)
    echo "$0: the kind of build is plain, sanitize or thread, not \"$kind\"" >&2
    exit 2
    ;;
esac
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "${extra[@]}" "$@"
