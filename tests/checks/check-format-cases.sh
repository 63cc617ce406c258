#!/usr/bin/env bash
# scripts/check-format.sh in a small repository of its own: it passes a formatted file, names one
# that is not, and fails (naming the key) when clang-format cannot read .clang-format.
#   check-format-cases.sh <project top> <scratch folder>
set -uo pipefail
top="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/scripts" "$work/src"
cp "$top/scripts/check-format.sh" "$work/scripts/"
cp "$top/.clang-format" "$work/"
printf 'int Answer() { return 42; }\n' >"$work/src/Formatted.cpp"
git -C "$work" init -q
git -C "$work" add .
failures=0
# expect <exit status> <piece of its output, or ""> <what> -- <environment...>
expect() {
  local want="$1" piece="$2" what="$3"
  shift 4
  local output status
  output=$(env "$@" "$work/scripts/check-format.sh" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$piece" ] && ! grep -qF -- "$piece" <<<"$output"; }; then
    echo "FAILED: $what: exit status $status (expected $want${piece:+, output with \"$piece\"}); it printed:"
    printf '%s\n' "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}
expect 0 "every source is formatted" "a formatted tree passes" -- LY_JOBS=2
printf 'int  Other(){return 1;}\n' >"$work/src/Unformatted.cpp"
git -C "$work" add src/Unformatted.cpp
expect 1 "  src/Unformatted.cpp" "a file that differs is named" -- LY_JOBS=2
git -C "$work" rm -q --cached src/Unformatted.cpp
printf 'NoSuchOption: true\n' >>"$work/.clang-format"
expect 2 "unknown key 'NoSuchOption'" "clang-format failing on .clang-format fails the check" -- LY_JOBS=2
cp "$top/.clang-format" "$work/"
expect 2 "LY_JOBS must be a number" "a wrong LY_JOBS is refused" -- LY_JOBS=0
exit $((failures > 0))
