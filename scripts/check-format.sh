#!/usr/bin/env bash
# Checks that every tracked C and C++ source is formatted as .clang-format says, and names each file
# that is not. Changes nothing. To format before committing:
#   git ls-files -z '*.cpp' '*.h' '*.c' '*.cc' | xargs -0 clang-format -i
# Fails as well when clang-format itself fails (a key of .clang-format it does not know, a file it
# cannot read), with clang-format's own words. LY_JOBS sets how many clang-format run at once
# (default: one per processor).
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed" >&2
  exit 2
fi
jobs="${LY_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "LY_JOBS must be a number of jobs, 1 or more (it is \"$jobs\")" >&2
  exit 2
fi
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
# One clang-format per batch of files, each writing to a file of its own; a file that differs makes
# it print a warning naming the file (and exit 0); anything else it prints comes with a failure.
git ls-files -z '*.cpp' '*.h' '*.c' '*.cc' |
  xargs -0 -r -P "$jobs" -n 50 sh -c 'clang-format --dry-run "$@" >"$(mktemp -p "$0")" 2>&1' "$reports"
status=$?
if [ "$status" -ne 0 ]; then
  echo "check-format: clang-format failed (exit status $status):" >&2
  errors=$(cat "$reports"/* | grep -e 'error:' -e '^Error' | sort -u)
  if [ -z "$errors" ]; then errors=$(cat "$reports"/* | grep -v 'warning: code should be clang-formatted' | head -20); fi
  printf '%s\n' "$errors" | sed 's/^/  /' >&2
  exit 2
fi
differ=$(cat "$reports"/* |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "check-format: these files are not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' $differ >&2
  exit 1
fi
echo "check-format: every source is formatted"
