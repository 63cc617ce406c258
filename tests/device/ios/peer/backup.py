"""The backup service "com.apple.mobilebackup2" as a device drives it: the device-link version
exchange, the "Hello" exchange and the client's request, then a script of the device's messages
from the configuration ("backup": a list of steps), recording what the client answers.

Steps (each one message; paths are relative to the client's backup root):
  {"op": "mkdir", "path": P}                         DLMessageCreateDirectory
  {"op": "upload", "files": [{"device": D, "path": P, "data": bytes | "source": local file,
                              "error": text}], "chunk": n}
                                                     DLMessageUploadFiles; each file as 12-coded
                                                     blocks of at most n bytes and a success block
                                                     (or an error block), then a zero length
  {"op": "download", "paths": [P...]}                DLMessageDownloadFiles; what arrives is
                                                     recorded (size and SHA-1 per name)
  {"op": "freespace"}                                DLMessageGetFreeDiskSpace
  {"op": "move", "pairs": {P: Q}}                    DLMessageMoveItems
  {"op": "remove", "paths": [P...]}                  DLMessageRemoveItems
  {"op": "list", "path": P}                          DLContentsOfDirectory
  {"op": "finish", "code": N, "description": T}      DLMessageProcessMessage, the end
Every status response is recorded as {"mobilebackup2": op, "status": code, "payload": ...}.
"""

import hashlib
import struct

from wire import ConnectionClosed, PlistChannel, recv_exact

CODE_FILE_DATA, CODE_ERROR, CODE_SUCCESS = 12, 11, 0


def summary(value):
    """A JSON-safe form of an answer: data becomes its length, dates and identifiers text."""
    if isinstance(value, dict):
        return {str(k): summary(v) for k, v in value.items()}
    if isinstance(value, list):
        return [summary(v) for v in value]
    if isinstance(value, (bytes, bytearray)):
        return {"$length": len(value)}
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    return str(value)


class MobileBackup2Service:
    def __init__(self, device, sock):
        self.device, self.sock = device, sock
        self.channel = PlistChannel(sock, binary=True)

    def serve(self):
        try:
            self.run()
        except (ConnectionClosed, OSError, BrokenPipeError):
            self.device.record({"mobilebackup2": "connection closed"})

    def answer(self, op):
        reply = self.channel.recv()
        if reply is None:
            raise ConnectionClosed()
        if reply and reply[0] == "DLMessageStatusResponse":
            payload = reply[3] if len(reply) > 3 and reply[3] != "___EmptyParameterString___" else None
            self.device.record({"mobilebackup2": op, "status": reply[1], "payload": summary(payload)})
        else:
            self.device.record({"mobilebackup2": op, "unexpected": reply[0] if reply else None})

    def run(self):
        channel = self.channel
        channel.send(["DLMessageVersionExchange", 300, 0])
        answer = channel.recv()
        if not answer or answer[:2] != ["DLMessageVersionExchange", "DLVersionsOk"]:
            return
        channel.send(["DLMessageDeviceReady"])
        hello = channel.recv()
        if not hello or hello[0] != "DLMessageProcessMessage" or hello[1].get("MessageName") != "Hello":
            return
        versions = hello[1].get("SupportedProtocolVersions", [])
        self.device.record({"mobilebackup2": "Hello", "versions": versions})
        ok = 2.1 in versions or 2.0 in versions
        channel.send(["DLMessageProcessMessage", {"MessageName": "Response", "ErrorCode": 0 if ok else 1,
                                                  "ProtocolVersion": 2.1 if 2.1 in versions else 2.0}])
        request = channel.recv()
        if not request or request[0] != "DLMessageProcessMessage":
            return
        body = request[1]
        self.device.record({"mobilebackup2": body.get("MessageName"), "TargetIdentifier": body.get("TargetIdentifier"),
                            "Options": summary(body.get("Options"))})
        for step in self.device.backup_script:
            getattr(self, "step_" + step["op"])(step)
        # The client closes with DLMessageDisconnect or by going away.
        while True:
            message = channel.recv()
            if message is None or message[0] == "DLMessageDisconnect":
                return

    def step_mkdir(self, step):
        self.channel.send(["DLMessageCreateDirectory", step["path"], {}, 0.0])
        self.answer("mkdir")

    def step_upload(self, step):
        chunk = step.get("chunk", 32768)
        files = []
        for item in step["files"]:
            if "source" in item:
                with open(item["source"], "rb") as f:
                    item = dict(item, data=f.read())
            files.append(dict(item, _bytes=item.get("data", b"")))
        total = sum(len(item["_bytes"]) for item in files)
        self.channel.send(["DLMessageUploadFiles", {}, step.get("progress", 10.0), total])
        out = bytearray()
        for item in files:
            for name in (item["device"], item["path"]):
                encoded = name.encode("utf-8")
                out += struct.pack(">I", len(encoded)) + encoded
            data = item["_bytes"]
            for start in range(0, len(data), chunk):
                piece = data[start:start + chunk]
                out += struct.pack(">IB", len(piece) + 1, CODE_FILE_DATA) + piece
            if "error" in item:
                text = item["error"].encode("utf-8")
                out += struct.pack(">IB", len(text) + 1, CODE_ERROR) + text
            else:
                out += struct.pack(">IB", 1, CODE_SUCCESS)
            self.sock.sendall(bytes(out))
            out.clear()
        self.sock.sendall(struct.pack(">I", 0))
        self.answer("upload")

    def step_download(self, step):
        self.channel.send(["DLMessageDownloadFiles", step["paths"], {}, step.get("progress", 20.0)])
        received = {}
        while True:
            (length,) = struct.unpack(">I", recv_exact(self.sock, 4))
            if length == 0:
                break
            name = recv_exact(self.sock, length).decode("utf-8")
            digest, size = hashlib.sha1(), 0
            while True:
                (block,) = struct.unpack(">I", recv_exact(self.sock, 4))
                code = recv_exact(self.sock, 1)[0]
                data = recv_exact(self.sock, block - 1) if block > 1 else b""
                if code == CODE_FILE_DATA:
                    digest.update(data)
                    size += len(data)
                    continue
                break
            received[name] = {"size": size, "sha1": digest.hexdigest(), "end": code}
        self.device.record({"mobilebackup2": "download received", "files": received})
        self.answer("download")

    def step_freespace(self, _step):
        self.channel.send(["DLMessageGetFreeDiskSpace"])
        self.answer("freespace")

    def step_move(self, step):
        self.channel.send(["DLMessageMoveItems", step["pairs"], {}, step.get("progress", 80.0)])
        self.answer("move")

    def step_remove(self, step):
        self.channel.send(["DLMessageRemoveItems", step["paths"], {}, step.get("progress", 90.0)])
        self.answer("remove")

    def step_list(self, step):
        self.channel.send(["DLContentsOfDirectory", step["path"]])
        self.answer("list")

    def step_finish(self, step):
        self.channel.send(["DLMessageProcessMessage", {"ErrorCode": step.get("code", 0),
                                                       "ErrorDescription": step.get("description", "")}])
