#!/usr/bin/env bash
# Checks that every tracked C and C++ source is formatted as .clang-format says, and names each file
# that is not. Changes nothing. To format before committing:
#   git ls-files -z '*.cpp' '*.h' '*.c' '*.cc' | xargs -0 clang-format -i
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed" >&2
  exit 2
fi
# One clang-format per batch of files; a file that differs makes it print a warning naming the file.
differ=$(git ls-files -z '*.cpp' '*.h' '*.c' '*.cc' |
  xargs -0 -r -P "$(nproc)" -n 50 clang-format --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "check-format: these files are not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' $differ >&2
  exit 1
fi
echo "check-format: every source is formatted"
