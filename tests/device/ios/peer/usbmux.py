"""usbmuxd on a UNIX socket: lists the attached devices, reports attach and detach events to
listeners, hands out pair records and the system BUID, and connects a client socket to a port
of a device (lockdown or a started service), after which the socket carries that service."""

import os
import socket
import threading

import wire
from lockdown import LockdownService

RESULT_OK = 0
RESULT_BADDEV = 2
RESULT_CONNREFUSED = 3
RESULT_BADCOMMAND = 1


class UsbmuxServer:
    def __init__(self, path, devices, system_buid, log):
        self.path = path
        self.devices = devices
        self.system_buid = system_buid
        self.log = log
        self._listeners = []
        self._lock = threading.Lock()
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)

    def serve_forever(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(client,), daemon=True).start()

    def close(self):
        try:
            self.sock.close()
        finally:
            if os.path.exists(self.path):
                os.unlink(self.path)

    def device_by_id(self, device_id):
        return next((d for d in self.devices if d.device_id == device_id and d.attached), None)

    def device_by_udid(self, udid):
        return next((d for d in self.devices if d.udid == udid), None)

    # -- one client connection -----------------------------------------------------------------

    def handle(self, client):
        handed_over = False
        try:
            while True:
                received = wire.usbmux_recv(client)
                if received is None:
                    return
                tag, message = received
                kind = message.get("MessageType")
                self.log("usbmux: %s" % kind)
                if kind == "ListDevices":
                    wire.usbmux_send(client, tag, {"DeviceList": [
                        {"DeviceID": d.device_id, "MessageType": "Attached", "Properties": d.usbmux_properties()}
                        for d in self.devices if d.attached]})
                elif kind == "Listen":
                    self.result(client, tag, RESULT_OK)
                    self.add_listener(client)
                    handed_over = True
                    return
                elif kind == "Connect":
                    handed_over = self.connect(client, tag, message)
                    return
                elif kind == "ReadPairRecord":
                    device = self.device_by_udid(message.get("PairRecordID"))
                    if device is None or not device.paired:
                        self.result(client, tag, RESULT_BADDEV)
                    else:
                        wire.usbmux_send(client, tag, {"PairRecordData": wire.plist_native.to_xml(device.pair_record())})
                elif kind == "ReadBUID":
                    wire.usbmux_send(client, tag, {"BUID": self.system_buid})
                else:
                    self.result(client, tag, RESULT_BADCOMMAND)
        except OSError:
            return
        finally:
            if not handed_over:
                client.close()

    def result(self, client, tag, number):
        wire.usbmux_send(client, tag, {"MessageType": "Result", "Number": number})

    def connect(self, client, tag, message):
        device = self.device_by_id(message.get("DeviceID"))
        port_number = message.get("PortNumber", 0)
        port = ((port_number & 0xFF) << 8) | ((port_number >> 8) & 0xFF)  # sent in network order
        if device is None:
            self.result(client, tag, RESULT_BADDEV)
            return False
        service = LockdownService if port == 62078 else device.take_port(port)
        if service is None:
            self.result(client, tag, RESULT_CONNREFUSED)
            return False
        self.result(client, tag, RESULT_OK)
        self.log("usbmux: connected to %s on port %d" % (service.__name__, port))
        threading.Thread(target=self.run_service, args=(device, service, client), daemon=True).start()
        return True

    def run_service(self, device, service, client):
        device.add_socket(client)
        try:
            service(device, client).serve()
        except Exception as e:  # a broken service ends its connection, not the peer
            self.log("service %s failed: %r" % (service.__name__, e))
        finally:
            device.remove_socket(client)
            try:
                client.close()
            except OSError:
                pass

    # -- device events -------------------------------------------------------------------------

    def add_listener(self, client):
        with self._lock:
            self._listeners.append(client)
            for device in self.devices:
                if device.attached:
                    self.send_event(client, self.attached_event(device))

    @staticmethod
    def attached_event(device):
        return {"MessageType": "Attached", "DeviceID": device.device_id, "Properties": device.usbmux_properties()}

    def send_event(self, client, event):
        try:
            wire.usbmux_send(client, 0, event)
            return True
        except OSError:
            return False

    def broadcast(self, event):
        with self._lock:
            self._listeners = [c for c in self._listeners if self.send_event(c, event)]
            return len(self._listeners)

    def attach(self, device):
        device.attached = True
        return self.broadcast(self.attached_event(device))

    def detach(self, device):
        device.detach()
        return self.broadcast({"MessageType": "Detached", "DeviceID": device.device_id})
