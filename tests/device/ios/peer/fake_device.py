#!/usr/bin/env python3
"""A fake iOS device peer for the tests: a usbmuxd on a UNIX socket with one or more fake
devices behind it (lockdown, file access, app containers, notifications, the system log,
installed applications, springboard, screenshots). The real libimobiledevice reaches it when
USBMUXD_SOCKET_ADDRESS is "UNIX:<socket>".

    fake_device.py --socket PATH --config CONFIG.json [--log FILE]

The configuration lists the devices (see README.md). Once the socket listens the peer writes one
JSON line {"ready": true} to stdout. Then it reads control commands from stdin, one JSON object a
line, and answers each with one JSON line:

    {"cmd": "notify", "udid": U, "name": N}   relay notification N to the sessions observing it
    {"cmd": "syslog", "udid": U, "text": T}   send T to the open system-log relay sessions
    {"cmd": "attach" | "detach", "udid": U}   device events for listeners (detach breaks links)
    {"cmd": "requests", "udid": U}            what lockdown and the services were asked, in order
    {"cmd": "hold", "udid": U, "path": P}     file reads of device path P wait (until release/detach)
    {"cmd": "wait_held", "udid": U}           waits until a read is held; answers held
    {"cmd": "release", "udid": U}             lets held reads go on
    {"cmd": "quit"}

Commands that need an open session wait for one up to "timeout" seconds (default 5). End of
stdin ends the peer.
"""

import argparse
import json
import sys
import threading

from device import FakeDevice
from usbmux import UsbmuxServer


class Peer:
    def __init__(self, config, socket_path, log):
        self.log = log
        self.devices = [FakeDevice(entry, index + 1) for index, entry in enumerate(config["devices"])]
        self.server = UsbmuxServer(socket_path, self.devices, config.get("system_buid", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), log)

    def device(self, command):
        udid = command.get("udid")
        device = next((d for d in self.devices if d.udid == udid or udid is None), None)
        if device is None:
            raise KeyError("no device %r" % udid)
        return device

    def run_command(self, command):
        kind = command.get("cmd")
        timeout = float(command.get("timeout", 5))
        if kind == "notify":
            name = command["name"]
            sessions = self.device(command).wait_for_sessions(
                lambda s: name in getattr(s, "observed", ()), timeout)
            for session in sessions:
                session.relay(name)
            return {"delivered": len(sessions)}
        if kind == "syslog":
            sessions = self.device(command).wait_for_sessions(lambda s: hasattr(s, "write"), timeout)
            for session in sessions:
                session.write(command["text"].encode())
            return {"delivered": len(sessions)}
        if kind == "attach":
            return {"listeners": self.server.attach(self.device(command))}
        if kind == "detach":
            return {"listeners": self.server.detach(self.device(command))}
        if kind == "hold":
            self.device(command).hold_reads(command["path"])
            return {}
        if kind == "wait_held":
            return {"held": self.device(command).wait_held(timeout)}
        if kind == "release":
            self.device(command).release_reads()
            return {}
        if kind == "requests":
            device = self.device(command)
            return {"requests": list(device.requests)}
        raise KeyError("unknown command %r" % kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()

    log_file = open(args.log, "a", buffering=1) if args.log else None
    log_lock = threading.Lock()

    def log(text):
        if log_file:
            with log_lock:
                log_file.write(text + "\n")

    with open(args.config) as f:
        config = json.load(f)
    peer = Peer(config, args.socket, log)
    threading.Thread(target=peer.server.serve_forever, daemon=True).start()
    print(json.dumps({"ready": True}), flush=True)

    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                command = json.loads(line)
                if command.get("cmd") == "quit":
                    print(json.dumps({"ok": True}), flush=True)
                    break
                answer = {"ok": True} | peer.run_command(command)
            except Exception as e:  # the test sees the failure in the answer
                answer = {"ok": False, "error": repr(e)}
            print(json.dumps(answer), flush=True)
    finally:
        peer.server.close()


if __name__ == "__main__":
    main()
