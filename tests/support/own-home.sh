#!/bin/sh
# Runs a command in a home of its own, as every test program runs (OwnHome.cpp): HOME and the XDG
# folders in a new temporary folder, removed when the command has ended.
#   own-home.sh <command> [arguments]
set -eu
home="$(mktemp -d "${TMPDIR:-/tmp}/ly-test-home-XXXXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
mkdir -m 0700 "$home/.runtime"
export HOME="$home" LY_TEST_HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.runtime"
status=0
"$@" || status=$?
exit "$status"
