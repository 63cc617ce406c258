#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lyrabox with a profile of its own under
# build/profile (its own XDG folders), so the user's own settings and data stay untouched. The
# profile's simulated-device list names the sample device that the build makes from samples/.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/bootstrap.sh"
cmake -S "$top" -B "$top/build" -G Ninja
cmake --build "$top/build" -j "$(nproc)" --target lyrabox ly_sample_device ly_install_settings
profile="$top/build/profile"
mkdir -p "$profile/data" "$profile/config" "$profile/registry"
export XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config" LY_REGISTRY_ROOT="$profile/registry"
# The install step: the machine settings (storage and web-service addresses and keys).
"$top/build/app/ly_install_settings" "$top/scripts/machine-settings.txt" >/dev/null

# The simulated-device list of the profile: the sample device, its music database beside its
# files (Lyrabox builds it on the first load). Written aside and moved into place.
xml_text() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'
}
sample="$top/build/samples/sample-device"
devices="$XDG_DATA_HOME/ZTL/Lyrabox"
mkdir -p "$devices"
cat >"$devices/WinFSMockiPods.xml.part" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<WinFSMockiPods>
  <WinFSMockiPod id="{5A3C2E1D-7B4F-4C8A-9D6E-0F1A2B3C4D5E}" name="Sample Device">
    <MusicDatabase path="$(xml_text "$sample/MusicDatabase.xml")" contentRootPath="$(xml_text "$sample")"/>
  </WinFSMockiPod>
</WinFSMockiPods>
XML
mv -f "$devices/WinFSMockiPods.xml.part" "$devices/WinFSMockiPods.xml"

exec "$top/build/app/lyrabox" "$@"
