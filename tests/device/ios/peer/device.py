"""One fake device: its lockdown values, pair record, folders, installed applications and the
services it offers, with the bookkeeping the control commands need (open sessions, a log of the
requests it received).

A service is a class with a constructor (device, socket) and a serve() method that runs until
the client goes away; SERVICES maps lockdown service names to them. A new protocol (the backup
service, for instance) is one more class and one more entry.
"""

import base64
import threading
import time
import uuid

import backup
import services

LOCKDOWN_PORT = 62078

SERVICES = {
    "com.apple.afc": services.AfcMediaService,
    "com.apple.mobile.house_arrest": services.HouseArrestService,
    "com.apple.mobile.notification_proxy": services.NotificationProxyService,
    "com.apple.syslog_relay": services.SyslogRelayService,
    "com.apple.mobile.installation_proxy": services.InstallationProxyService,
    "com.apple.springboardservices": services.SpringboardService,
    "com.apple.mobile.screenshotr": services.ScreenshotService,
    "com.apple.mobilebackup2": backup.MobileBackup2Service,
}

# Without a mounted developer image a device refuses the screenshot service.
DEFAULT_REFUSED = ["com.apple.mobile.screenshotr"]


def decode_config(value):
    """JSON has no bytes: {"$data": "<base64>"} stands for a data value."""
    if isinstance(value, dict):
        if set(value) == {"$data"}:
            return base64.b64decode(value["$data"])
        return {key: decode_config(item) for key, item in value.items()}
    if isinstance(value, list):
        return [decode_config(item) for item in value]
    return value


class FakeDevice:
    def __init__(self, config, device_id):
        config = decode_config(config)
        self.device_id = device_id
        self.udid = config["udid"]
        self.values = dict(config.get("values", {}))
        self.values.setdefault("UniqueDeviceID", self.udid)
        self.values.setdefault("ProductVersion", "15.0")
        self.domains = config.get("domains", {})
        self.media_root = config.get("media")
        self.apps = {app["bundle_id"]: app for app in config.get("apps", [])}
        self.refused = set(config.get("refused_services", DEFAULT_REFUSED))
        self.afc_device_info = config.get("afc_device_info")
        self.host_id = config.get("host_id", "11111111-2222-3333-4444-555555555555")
        self.system_buid = config.get("system_buid", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")
        self.escrow_bag = config.get("escrow_bag", b"escrow-bag")
        self.screenshot = config.get("screenshot", b"\x89PNG\r\n\x1a\n")
        self.backup_script = config.get("backup", [])
        self.paired = config.get("paired", True)
        self.attached = config.get("attached", True)

        self._lock = threading.Condition()
        self._ports = {}          # port -> service class, one connection each
        self._next_port = 49152
        self._sockets = set()     # every open connection to this device
        self._sessions = []       # service objects that take control commands
        self.requests = []        # what lockdown and the services were asked, in order
        self._hold_path = None    # reads of this device path wait until released or detached
        self._held = 0            # reads waiting now

    # -- bookkeeping -------------------------------------------------------------------------

    def record(self, entry):
        with self._lock:
            self.requests.append(entry)
            self._lock.notify_all()

    def pair_record(self):
        return {
            "HostID": self.host_id,
            "SystemBUID": self.system_buid,
            "EscrowBag": self.escrow_bag,
            "HostCertificate": b"-----BEGIN CERTIFICATE-----\n",
            "DeviceCertificate": b"-----BEGIN CERTIFICATE-----\n",
            "RootCertificate": b"-----BEGIN CERTIFICATE-----\n",
        }

    def usbmux_properties(self):
        return {
            "ConnectionSpeed": 480000000,
            "ConnectionType": "USB",
            "DeviceID": self.device_id,
            "LocationID": 0x14100000 + self.device_id,
            "ProductID": 0x12A8,
            "SerialNumber": self.udid,
        }

    def start_service(self, name):
        """The port of a new listener for the service, or None when the device refuses it."""
        if name in self.refused or name not in SERVICES:
            return None
        with self._lock:
            port = self._next_port
            self._next_port += 1
            self._ports[port] = SERVICES[name]
            return port

    def take_port(self, port):
        with self._lock:
            return self._ports.pop(port, None)

    def new_session_id(self):
        return str(uuid.uuid4()).upper()

    # -- open connections --------------------------------------------------------------------

    def add_socket(self, sock):
        with self._lock:
            self._sockets.add(sock)

    def remove_socket(self, sock):
        with self._lock:
            self._sockets.discard(sock)

    def add_session(self, session):
        with self._lock:
            self._sessions.append(session)
            self._lock.notify_all()

    def remove_session(self, session):
        with self._lock:
            if session in self._sessions:
                self._sessions.remove(session)

    def wait_for_sessions(self, predicate, timeout):
        """The open sessions for which predicate holds, waiting up to timeout for the first."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [s for s in self._sessions if predicate(s)]
                remaining = deadline - time.monotonic()
                if found or remaining <= 0:
                    return found
                self._lock.wait(remaining)

    # -- held reads ---------------------------------------------------------------------------

    def hold_reads(self, path):
        with self._lock:
            self._hold_path = path

    def release_reads(self):
        with self._lock:
            self._hold_path = None
            self._lock.notify_all()

    def before_read(self, device_path):
        """Blocks a read of the held path until it is released or the device is detached."""
        with self._lock:
            if self._hold_path is None or device_path != self._hold_path or not self.attached:
                return
            self._held += 1
            self._lock.notify_all()
            try:
                while self._hold_path == device_path and self.attached:
                    self._lock.wait(0.1)
            finally:
                self._held -= 1

    def wait_held(self, timeout):
        """How many reads are held, waiting up to timeout for the first."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self._held == 0:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                self._lock.wait(remaining)
            return self._held

    def session_changed(self):
        with self._lock:
            self._lock.notify_all()

    def detach(self):
        """As if the cable were pulled: every open connection breaks."""
        with self._lock:
            self.attached = False
            sockets = list(self._sockets)
            self._lock.notify_all()  # held reads end
        for sock in sockets:
            try:
                sock.shutdown(2)
            except OSError:
                pass
