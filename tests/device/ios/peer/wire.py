"""Framing shared by the fake device's services.

usbmuxd: a 16-byte little-endian header (length including the header, protocol version, message
type, tag) followed by an XML property list. Lockdown and the plist-based services: a 4-byte
big-endian length followed by a property list (the client sends XML; device-link services send
binary ones). AFC and the system-log relay speak raw bytes over the same sockets.
"""

import struct
import threading

import plist_native


class ConnectionClosed(Exception):
    pass


def recv_exact(sock, count):
    """count bytes from sock, or ConnectionClosed when the peer goes away first."""
    chunks = []
    while count > 0:
        chunk = sock.recv(min(count, 1 << 20))
        if not chunk:
            raise ConnectionClosed()
        chunks.append(chunk)
        count -= len(chunk)
    return b"".join(chunks)


class PlistChannel:
    """Length-prefixed property lists over one socket. Sends may come from several threads."""

    MAX_MESSAGE = 16 << 20  # a plist message larger than this is not something we expect

    def __init__(self, sock, binary=False):
        self.sock = sock
        self.binary = binary
        self._send_lock = threading.Lock()

    def recv(self):
        """The next message, or None once the client has closed the connection."""
        try:
            (length,) = struct.unpack(">I", recv_exact(self.sock, 4))
            if length > self.MAX_MESSAGE:
                raise ConnectionClosed()
            return plist_native.loads(recv_exact(self.sock, length))
        except (ConnectionClosed, OSError):
            return None

    def send(self, message):
        data = plist_native.to_bin(message) if self.binary else plist_native.to_xml(message)
        with self._send_lock:
            self.sock.sendall(struct.pack(">I", len(data)) + data)


USBMUX_HEADER = struct.Struct("<IIII")
USBMUX_MESSAGE_PLIST = 8


def usbmux_recv(sock):
    """(tag, message dict) of the next usbmuxd request, or None when the client closed."""
    try:
        length, _version, _kind, tag = USBMUX_HEADER.unpack(recv_exact(sock, USBMUX_HEADER.size))
        if length < USBMUX_HEADER.size or length > PlistChannel.MAX_MESSAGE:
            return None
        return tag, plist_native.loads(recv_exact(sock, length - USBMUX_HEADER.size))
    except (ConnectionClosed, OSError):
        return None


def usbmux_send(sock, tag, message):
    data = plist_native.to_xml(message)
    sock.sendall(USBMUX_HEADER.pack(USBMUX_HEADER.size + len(data), 1, USBMUX_MESSAGE_PLIST, tag) + data)
