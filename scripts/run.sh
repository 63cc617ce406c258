#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lyrabox with a profile of its own under
# build/profile (its own XDG folders), so the user's own settings and data stay untouched. The
# profile's simulated-device list names the sample device that the build makes from samples/,
# beside any device the user adds to that list.
#
# --sample-phone (taken by this script, not passed on): also serves a sample iPhone through the
# test suite's fake device peer and points the program's device library at it with
# USBMUXD_SOCKET_ADDRESS. Plug and unplug it with "echo detach > <control>" and
# "echo attach > <control>"; the control path is printed at start.
#
# --checker: starts the tray update checker instead, in the same profile. Its machine hive lists
# Lyrabox as product 13, and its news file (samples/ZTLNews.dat) holds one item that is due.
#
# The profile holds the program's own settings and data only: the user's folders (music, pictures,
# videos, documents), where copies go unless another folder is picked, stay the user's own, as
# their user-dirs.dirs names them, and the programs Lyrabox opens files with run with the user's
# own XDG folders (LY_USER_ENV_* below).
#
# --build-only: installs what is missing and builds, and starts nothing (CI's check of this path).
#
# The build is build/, configured as scripts/test.sh configures it (scripts/configure.sh), so
# either script reuses what the other compiled. LY_JOBS sets how many compile jobs run at once
# (default: one per processor).
#
# LY_RUN_BUILD=<build folder> starts what is built there as it is, without installing or building
# (the end-to-end test); LY_RUN_PROFILE=<folder> puts the profile there instead of <build>/profile.
set -euo pipefail
sample_phone=""
checker=""
build_only=""
args=()
for arg in "$@"; do
  if [ "$arg" = "--sample-phone" ]; then sample_phone=1
  elif [ "$arg" = "--checker" ]; then checker=1
  elif [ "$arg" = "--build-only" ]; then build_only=1
  else args+=("$arg"); fi
done
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LY_RUN_BUILD:-}"
if [ -z "$build" ]; then
  jobs="${LY_JOBS:-$(nproc)}"
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "LY_JOBS must be a number of jobs, 1 or more (it is \"$jobs\")" >&2
    exit 2
  fi
  "$top/scripts/bootstrap.sh"
  build="$top/build"
  "$top/scripts/configure.sh" "$build" plain
  targets=(lyrabox ly_sample_device ly_install_settings)
  [ -n "$sample_phone" ] && targets+=(ly_sample_phone)
  [ -n "$checker" ] && targets+=(ztlchecker)
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
if [ -n "$build_only" ]; then exit 0; fi
profile="${LY_RUN_PROFILE:-$build/profile}"
mkdir -p "$profile/data" "$profile/config" "$profile/registry"
# The user's folder settings are read through the profile's configuration folder: linked, so a
# change the user makes shows at the next start. Without them the program's defaults apply.
user_dirs="${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs"
if [ -f "$user_dirs" ] && [ "$(realpath "$user_dirs")" != "$(realpath -m "$profile/config/user-dirs.dirs")" ]; then
  ln -sfn "$(realpath "$user_dirs")" "$profile/config/user-dirs.dirs"
elif [ ! -f "$user_dirs" ]; then
  rm -f "$profile/config/user-dirs.dirs"
fi
# What the user had, recorded for the desktop's programs that Lyrabox starts (xdg-open, the help
# browser, the programs they open): those run with these values put back (an empty one: not set),
# so they see the user's own choices, while Lyrabox keeps the profile. A record that is there
# already (a run.sh started from within a profile) is the user's and stays.
export LY_USER_ENV_XDG_DATA_HOME="${LY_USER_ENV_XDG_DATA_HOME-${XDG_DATA_HOME:-}}"
export LY_USER_ENV_XDG_CONFIG_HOME="${LY_USER_ENV_XDG_CONFIG_HOME-${XDG_CONFIG_HOME:-}}"
export LY_USER_ENV_LY_REGISTRY_ROOT="${LY_USER_ENV_LY_REGISTRY_ROOT-${LY_REGISTRY_ROOT:-}}"
export XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config" LY_REGISTRY_ROOT="$profile/registry"
# The install step: the machine settings (storage and web-service addresses and keys).
"$build/app/ly_install_settings" "$top/scripts/machine-settings.txt" >/dev/null

# The simulated-device list of the profile. The sample device's entry is the script's: written,
# with the build's paths, where it stood (last when it was not there); every other entry is the
# user's and stays as it is. Written aside and moved into place; a list that cannot be read is
# left alone, and the program starts all the same.
sample="$build/samples/sample-device"
devices="$XDG_DATA_HOME/ZTL/Lyrabox"
mkdir -p "$devices"
python3 - "$devices/WinFSMockiPods.xml" "$sample" <<'PY'
import os
import sys
import xml.etree.ElementTree as ET

path, sample = sys.argv[1], sys.argv[2]
sample_id = "{5A3C2E1D-7B4F-4C8A-9D6E-0F1A2B3C4D5E}"
entry = ET.Element("WinFSMockiPod", {"id": sample_id, "name": "Sample Device"})
ET.SubElement(entry, "MusicDatabase",
              {"path": os.path.join(sample, "MusicDatabase.xml"), "contentRootPath": sample})
if os.path.exists(path):
    try:
        root = ET.parse(path, ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))).getroot()
        if root.tag != "WinFSMockiPods":
            raise ValueError("its top element is not WinFSMockiPods")
    except (ET.ParseError, ValueError) as error:
        print("%s cannot be read (%s); it is left as it is, without the sample device" % (path, error),
              file=sys.stderr)
        sys.exit(0)
    ours = [i for i, child in enumerate(root)
            if child.tag == "WinFSMockiPod" and child.get("id", "").upper() == sample_id]
    if ours:
        old = root[ours[0]]
        # In the old entry's place and layout.
        entry.text, entry.tail = old.text, old.tail
        entry[0].tail = old[0].tail if len(old) else None
        root[ours[0]] = entry
        for i in reversed(ours[1:]):
            del root[i]
    elif len(root) == 0:
        root.append(entry)
        ET.indent(root)
    else:
        # After the user's own: on a drive they share, the first entry is the one that appears.
        last = root[-1]
        entry.tail, last.tail = last.tail, root.text
        ET.indent(entry, level=1)
        root.append(entry)
else:
    root = ET.Element("WinFSMockiPods")
    root.append(entry)
    ET.indent(root)
with open(path + ".part", "wb") as part:
    ET.ElementTree(root).write(part, encoding="UTF-8", xml_declaration=True)
    part.write(b"\n")
os.replace(path + ".part", path)
PY

if [ -n "$checker" ]; then
  # The product registration an installer leaves, and the shared news file.
  printf 'InstallPath string %s\nProductName string Lyrabox\n' "$build/app/lyrabox" >"$profile/checker-product.txt"
  "$build/app/ly_install_settings" "$profile/checker-product.txt" 'Software\ZTL\Kestrun\13' >/dev/null
  export LY_COMMON_APPDATA="$profile/common"
  mkdir -p "$LY_COMMON_APPDATA"
  # The install step shares the checker's data folder with the desktop's users; a package would
  # name their group ("users"), the profile has only this user.
  "$build/app/ly_install_settings" --shared-folder "$(id -gn)" >/dev/null
  cp "$top/samples/ZTLNews.dat" "$LY_COMMON_APPDATA/ZTL/Kestrun/ZTLNews.dat"
  rm -f "$LY_COMMON_APPDATA/ZTL/Kestrun/OldNews.dat"
  exec "$build/checker/ztlchecker" "${args[@]+"${args[@]}"}"
fi

if [ -z "$sample_phone" ]; then
  exec "$build/app/lyrabox" "${args[@]+"${args[@]}"}"
fi

# The sample phone reads its commands from a named pipe that this script keeps open, so it runs
# until the program ends.
phone="$profile/sample-phone"
mkdir -p "$phone"
control="$phone/control"
rm -f "$control" "$phone/usbmuxd.sock"
mkfifo "$control"
"$build/tests/ly_sample_phone" "$sample" "$phone" <"$control" >"$phone/sample-phone.log" 2>&1 &
phone_pid=$!
exec 3>"$control"
stop_phone() {
  echo quit >&3 2>/dev/null || true
  exec 3>&-
  wait "$phone_pid" 2>/dev/null || true
}
trap stop_phone EXIT
for _ in $(seq 1 300); do
  [ -S "$phone/usbmuxd.sock" ] && break
  kill -0 "$phone_pid" 2>/dev/null || { cat "$phone/sample-phone.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$phone/usbmuxd.sock" ] || { echo "the sample phone did not start" >&2; exit 1; }
export USBMUXD_SOCKET_ADDRESS="UNIX:$phone/usbmuxd.sock"
echo "Sample phone attached. Unplug: echo detach > $control   Plug in: echo attach > $control"
"$build/app/lyrabox" "${args[@]+"${args[@]}"}"
