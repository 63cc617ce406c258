"""The device services behind lockdown. Each class takes (device, socket) and serves one client
connection until it goes away. Sessions that the control commands reach (notifications, the
system log) register with the device while they are open."""

import threading

import afc
from wire import PlistChannel


class AfcMediaService:
    """"com.apple.afc": the media folder."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock

    def serve(self):
        if not self.device.media_root:
            return
        afc.AfcServer(self.device.media_root, self.device.afc_device_info, self.device.record,
                      self.device.before_read).serve(self.sock)


class HouseArrestService:
    """"com.apple.mobile.house_arrest": one command naming an application; when the device
    agrees, the same connection carries the file service rooted at the application's container."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock

    def serve(self):
        channel = PlistChannel(self.sock)
        request = channel.recv()
        if request is None:
            return
        command, bundle_id = request.get("Command"), request.get("Identifier")
        self.device.record({"house_arrest": command, "Identifier": bundle_id})
        app = self.device.apps.get(bundle_id)
        if command not in ("VendDocuments", "VendContainer"):
            channel.send({"Error": "UnknownCommand"})
            return
        if app is None:
            channel.send({"Error": "ApplicationLookupFailed"})
            return
        if app.get("vend_error"):
            channel.send({"Error": app["vend_error"]})
            return
        channel.send({"Status": "Complete"})
        afc.AfcServer(app["container"], self.device.afc_device_info, self.device.record).serve(self.sock)


class NotificationProxyService:
    """"com.apple.mobile.notification_proxy": the client observes names; the control command
    "notify" relays a notification to the sessions that observe it."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock
        self.channel = PlistChannel(sock)
        self.observed = set()

    def relay(self, name):
        self.channel.send({"Command": "RelayNotification", "Name": name})

    def serve(self):
        self.device.add_session(self)
        try:
            while True:
                message = self.channel.recv()
                if message is None:
                    return
                command = message.get("Command")
                self.device.record({"np": command, "Name": message.get("Name")})
                if command == "ObserveNotification":
                    self.observed.add(message.get("Name"))
                    self.device.session_changed()
                elif command == "Shutdown":
                    self.channel.send({"Command": "ProxyDeath"})
                    return
        finally:
            self.device.remove_session(self)


class SyslogRelayService:
    """"com.apple.syslog_relay": raw text from the device; the control command "syslog" sends
    it."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock
        self._lock = threading.Lock()

    def write(self, data):
        with self._lock:
            self.sock.sendall(data)

    def serve(self):
        self.device.add_session(self)
        try:
            while self.sock.recv(4096):
                pass
        except OSError:
            pass
        finally:
            self.device.remove_session(self)


class InstallationProxyService:
    """"com.apple.mobile.installation_proxy": browsing the installed applications."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock

    def serve(self):
        channel = PlistChannel(self.sock)
        while True:
            request = channel.recv()
            if request is None:
                return
            command = request.get("Command")
            self.device.record({"instproxy": command, "ClientOptions": request.get("ClientOptions")})
            if command == "Browse":
                apps = [app.get("info", {"CFBundleIdentifier": app["bundle_id"]})
                        for app in self.device.apps.values()]
                channel.send({"Status": "BrowsingApplications", "Total": len(apps), "CurrentIndex": 0,
                              "CurrentAmount": len(apps), "CurrentList": apps})
                channel.send({"Status": "Complete"})
            else:
                channel.send({"Error": "UnknownCommand", "ErrorDescription": str(command)})


class SpringboardService:
    """"com.apple.springboardservices": application icons."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock

    def serve(self):
        channel = PlistChannel(self.sock)
        while True:
            request = channel.recv()
            if request is None:
                return
            command = request.get("command")
            self.device.record({"springboard": command, "bundleId": request.get("bundleId")})
            if command == "getIconPNGData":
                app = self.device.apps.get(request.get("bundleId"), {})
                channel.send({"pngData": app.get("icon", b"")})
            else:
                channel.send({})


class ScreenshotService:
    """"com.apple.mobile.screenshotr": a device-link service (binary property lists, version
    exchange first)."""

    def __init__(self, device, sock):
        self.device, self.sock = device, sock

    def serve(self):
        channel = PlistChannel(self.sock, binary=True)
        channel.send(["DLMessageVersionExchange", 300, 0])
        answer = channel.recv()
        if not answer or answer[:2] != ["DLMessageVersionExchange", "DLVersionsOk"]:
            return
        channel.send(["DLMessageDeviceReady"])
        while True:
            message = channel.recv()
            if not message or message[0] == "DLMessageDisconnect":
                return
            body = message[1] if len(message) > 1 and isinstance(message[1], dict) else {}
            self.device.record({"screenshotr": body.get("MessageType")})
            if body.get("MessageType") == "ScreenShotRequest":
                channel.send(["DLMessageProcessMessage", {
                    "MessageType": "ScreenShotReply",
                    "ScreenShotData": self.device.screenshot,
                }])
