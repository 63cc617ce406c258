#!/usr/bin/python3
"""scripts/run.sh's simulated-device list: the sample device's entry is the script's, every other
entry the user's, kept from one start to the next.

    run_script_list.py

Runs the script as the end-to-end test does (LY_RUN_BUILD: what is built there is started as it
is) over a build folder of stand-ins: the install step and the program only say that they ran.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_ID = "{5A3C2E1D-7B4F-4C8A-9D6E-0F1A2B3C4D5E}"
USER_ENTRY = """  <!-- the stick in the drawer -->
  <WinFSMockiPod id="{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" name="Ann &amp; Bo's &quot;Nano&quot;">
    <MusicDatabase path="/media/ann/stick/MusicDatabase.xml" contentRootPath="/media/ann/stick"/>
  </WinFSMockiPod>
"""
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def make_build(folder):
    os.makedirs(os.path.join(folder, "app"))
    os.makedirs(os.path.join(folder, "samples", "sample-device"))
    for program in ("ly_install_settings", "lyrabox"):
        stand_in = os.path.join(folder, "app", program)
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\necho "%s" >> "$LY_RUN_PROFILE/started"\n' % program)
        os.chmod(stand_in, 0o755)


def start(build, profile):
    environment = dict(os.environ, LY_RUN_BUILD=build, LY_RUN_PROFILE=profile)
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "LY_REGISTRY_ROOT"):
        environment.pop(name, None)
    result = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "run.sh")], env=environment,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "run.sh ended with %d: %s" % (result.returncode, result.stderr))
    with open(os.path.join(profile, "started")) as f:
        check(f.read().splitlines()[-1] == "lyrabox", "the program was not started")
    return result


def entries(path):
    root = ET.parse(path).getroot()
    check(root.tag == "WinFSMockiPods", "the list's top element is " + root.tag)
    return [(e.get("id"), e.get("name"), e.find("MusicDatabase").get("path"),
             e.find("MusicDatabase").get("contentRootPath")) for e in root.findall("WinFSMockiPod")]


def sample_entry(build):
    sample = os.path.join(build, "samples", "sample-device")
    return (SAMPLE_ID, "Sample Device", os.path.join(sample, "MusicDatabase.xml"), sample)


def main():
    top = tempfile.mkdtemp(prefix="runlist")
    try:
        first, moved = os.path.join(top, "build one"), os.path.join(top, "build & two")
        make_build(first)
        make_build(moved)
        profile = os.path.join(top, "profile")
        devices = os.path.join(profile, "data", "ZTL", "Lyrabox", "WinFSMockiPods.xml")

        # A new profile lists the sample device alone.
        start(first, profile)
        check(entries(devices) == [sample_entry(first)], "first start: %r" % entries(devices))

        # The user adds a device by hand; the next start, from a build elsewhere, keeps it as it
        # was written and moves the sample's entry to the new build.
        with open(devices, encoding="utf-8") as f:
            text = f.read()
        with open(devices, "w", encoding="utf-8") as f:
            f.write(text.replace("</WinFSMockiPods>", USER_ENTRY + "</WinFSMockiPods>"))
        user = ("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 'Ann & Bo\'s "Nano"', "/media/ann/stick/MusicDatabase.xml",
                "/media/ann/stick")
        start(moved, profile)
        check(entries(devices) == [sample_entry(moved), user], "second start: %r" % entries(devices))
        with open(devices, encoding="utf-8") as f:
            check("the stick in the drawer" in f.read(), "the user's comment is gone")

        # A list of the user's own without the sample: the sample comes after the user's entry,
        # which keeps its drive.
        with open(devices, "w", encoding="utf-8") as f:
            f.write("<WinFSMockiPods>\n" + USER_ENTRY + "</WinFSMockiPods>\n")
        start(first, profile)
        check(entries(devices) == [user, sample_entry(first)], "without the sample: %r" % entries(devices))

        # A list that cannot be read is left as it is, and the program starts all the same.
        broken = "<WinFSMockiPods>\n" + USER_ENTRY
        with open(devices, "w", encoding="utf-8") as f:
            f.write(broken)
        result = start(first, profile)
        with open(devices, encoding="utf-8") as f:
            check(f.read() == broken, "a list that cannot be read was changed")
        check("cannot be read" in result.stderr, "nothing said about the list: " + result.stderr)
        check(not os.path.exists(devices + ".part"), "a part file was left behind")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
