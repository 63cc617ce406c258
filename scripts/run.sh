#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lyrabox with a profile of its own under
# build/profile (its own XDG folders), so the user's own settings and data stay untouched.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/bootstrap.sh"
cmake -S "$top" -B "$top/build" -G Ninja
cmake --build "$top/build" -j "$(nproc)" --target lyrabox
profile="$top/build/profile"
mkdir -p "$profile/data" "$profile/config" "$profile/registry"
export XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config" LY_REGISTRY_ROOT="$profile/registry"
exec "$top/build/app/lyrabox" "$@"
