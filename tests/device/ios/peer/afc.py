"""The file service (AFC) over a folder of the test machine.

Packets: a 40-byte little-endian header ("CFA6LPAA", entire length, this length, packet number,
operation), the operation's parameters up to "this length", then any payload up to "entire
length". Answers echo the packet number. Device paths are "/"-separated and rooted at the folder;
they never lead out of it.
"""

import errno
import fcntl
import os
import stat
import struct

from wire import ConnectionClosed, recv_exact

MAGIC = b"CFA6LPAA"
HEADER = struct.Struct("<8sQQQQ")

OP_STATUS = 0x01
OP_DATA = 0x02
OP_READ_DIR = 0x03
OP_TRUNCATE = 0x07
OP_REMOVE_PATH = 0x08
OP_MAKE_DIR = 0x09
OP_GET_FILE_INFO = 0x0A
OP_GET_DEVINFO = 0x0B
OP_FILE_OPEN = 0x0D
OP_FILE_OPEN_RES = 0x0E
OP_FILE_READ = 0x0F
OP_FILE_WRITE = 0x10
OP_FILE_SEEK = 0x11
OP_FILE_TELL = 0x12
OP_FILE_TELL_RES = 0x13
OP_FILE_CLOSE = 0x14
OP_FILE_SET_SIZE = 0x15
OP_RENAME_PATH = 0x18
OP_FILE_LOCK = 0x1B

E_SUCCESS = 0
E_UNKNOWN_ERROR = 1
E_INVALID_ARG = 7
E_OBJECT_NOT_FOUND = 8
E_OBJECT_IS_DIR = 9
E_PERM_DENIED = 10
E_OP_NOT_SUPPORTED = 15
E_OBJECT_EXISTS = 16
E_OP_WOULD_BLOCK = 19
E_IO_ERROR = 20
E_DIR_NOT_EMPTY = 33

# Largest read answered in one packet.
MAX_READ = 4 << 20

OPEN_FLAGS = {
    1: os.O_RDONLY,
    2: os.O_RDWR | os.O_CREAT,
    3: os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
    4: os.O_RDWR | os.O_CREAT | os.O_TRUNC,
    5: os.O_WRONLY | os.O_APPEND | os.O_CREAT,
    6: os.O_RDWR | os.O_APPEND | os.O_CREAT,
}

ERRNO_STATUS = {
    errno.ENOENT: E_OBJECT_NOT_FOUND,
    errno.ENOTDIR: E_OBJECT_NOT_FOUND,
    errno.EISDIR: E_OBJECT_IS_DIR,
    errno.EACCES: E_PERM_DENIED,
    errno.EPERM: E_PERM_DENIED,
    errno.EEXIST: E_OBJECT_EXISTS,
    errno.ENOTEMPTY: E_DIR_NOT_EMPTY,
    errno.EWOULDBLOCK: E_OP_WOULD_BLOCK,
    errno.EINVAL: E_INVALID_ARG,
}

FILE_TYPES = [
    (stat.S_ISREG, "S_IFREG"), (stat.S_ISDIR, "S_IFDIR"), (stat.S_ISLNK, "S_IFLNK"),
    (stat.S_ISCHR, "S_IFCHR"), (stat.S_ISBLK, "S_IFBLK"), (stat.S_ISFIFO, "S_IFIFO"),
    (stat.S_ISSOCK, "S_IFSOCK"),
]


class AfcError(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


def _c_strings(data):
    return [part.decode(errors="surrogateescape") for part in data.split(b"\0")[:-1]]


def _strings_payload(items):
    return b"".join(item.encode(errors="surrogateescape") + b"\0" for item in items)


class AfcServer:
    def __init__(self, root, device_info=None, record=None, before_read=None):
        self.root = os.path.realpath(root)
        self.device_info = device_info
        self.record = record or (lambda entry: None)
        # Called with the device path before each read; may block (a held read).
        self.before_read = before_read or (lambda device_path: None)
        self.files = {}
        self.paths = {}
        self.next_handle = 1

    # -- paths ---------------------------------------------------------------------------------

    def host_path(self, device_path, follow=False):
        """The file of the folder that a device path names; nothing outside the folder. With
        follow, a link in the last element must stay inside the folder too."""
        parts = []
        for part in device_path.split("/"):
            if part in ("", "."):
                continue
            if part == "..":
                if parts:
                    parts.pop()
                continue
            parts.append(part)
        path = os.path.join(self.root, *parts)
        checked = os.path.realpath(path if follow else os.path.dirname(path)) if parts else self.root
        if checked != self.root and not checked.startswith(self.root + os.sep):
            raise AfcError(E_PERM_DENIED)
        return path

    # -- the packet loop -----------------------------------------------------------------------

    def serve(self, sock):
        try:
            while True:
                magic, entire, this, number, op = HEADER.unpack(recv_exact(sock, HEADER.size))
                if magic != MAGIC or this < HEADER.size or entire < this:
                    return
                params = recv_exact(sock, this - HEADER.size)
                payload = recv_exact(sock, entire - this)
                try:
                    kind, data = self.dispatch(op, params, payload)
                except AfcError as e:
                    kind, data = OP_STATUS, struct.pack("<Q", e.status)
                except OSError as e:
                    kind, data = OP_STATUS, struct.pack("<Q", ERRNO_STATUS.get(e.errno, E_IO_ERROR))
                self.answer(sock, number, kind, data)
        except (ConnectionClosed, OSError):
            return
        finally:
            for fd in self.files.values():
                os.close(fd)
            self.files.clear()

    def answer(self, sock, number, kind, data):
        if kind == OP_DATA:
            # Data follows the header as payload; the library reads it in a loop.
            header = HEADER.pack(MAGIC, HEADER.size + len(data), HEADER.size, number, kind)
        else:
            header = HEADER.pack(MAGIC, HEADER.size + len(data), HEADER.size + len(data), number, kind)
        sock.sendall(header + data)

    def dispatch(self, op, params, payload):
        handler = self.HANDLERS.get(op)
        if handler is None:
            raise AfcError(E_OP_NOT_SUPPORTED)
        return handler(self, params, payload)

    @staticmethod
    def ok():
        return OP_STATUS, struct.pack("<Q", E_SUCCESS)

    # -- operations ----------------------------------------------------------------------------

    def read_dir(self, params, _payload):
        (path,) = _c_strings(params)[:1] or [""]
        self.record({"afc": "ReadDirectory", "Path": path})
        names = sorted(os.listdir(self.host_path(path, follow=True)))
        return OP_DATA, _strings_payload([".", ".."] + names)

    def file_info(self, params, _payload):
        (path,) = _c_strings(params)[:1] or [""]
        self.record({"afc": "GetFileInfo", "Path": path})
        st = os.lstat(self.host_path(path))
        kind = next((name for test, name in FILE_TYPES if test(st.st_mode)), "S_IFREG")
        info = [
            "st_size", str(st.st_size),
            "st_blocks", str(st.st_blocks),
            "st_nlink", str(st.st_nlink),
            "st_ifmt", kind,
            "st_mtime", str(st.st_mtime_ns),
            # Linux keeps no birth time we can set; the fixtures date files by their mtime.
            "st_birthtime", str(st.st_mtime_ns),
        ]
        if kind == "S_IFLNK":
            info += ["LinkTarget", os.readlink(self.host_path(path))]
        return OP_DATA, _strings_payload(info)

    def device_information(self, _params, _payload):
        if self.device_info is not None:
            info = self.device_info
        else:
            vfs = os.statvfs(self.root)
            info = {"Model": "iPhone14,2", "FSTotalBytes": str(vfs.f_blocks * vfs.f_frsize),
                    "FSFreeBytes": str(vfs.f_bavail * vfs.f_frsize), "FSBlockSize": str(vfs.f_frsize)}
        return OP_DATA, _strings_payload([x for pair in info.items() for x in pair])

    def make_dir(self, params, _payload):
        (path,) = _c_strings(params)[:1] or [""]
        os.makedirs(self.host_path(path), exist_ok=True)
        return self.ok()

    def remove_path(self, params, _payload):
        (path,) = _c_strings(params)[:1] or [""]
        host = self.host_path(path)
        if os.path.isdir(host) and not os.path.islink(host):
            os.rmdir(host)
        else:
            os.unlink(host)
        return self.ok()

    def rename_path(self, params, _payload):
        source, target = (_c_strings(params) + ["", ""])[:2]
        os.rename(self.host_path(source), self.host_path(target))
        return self.ok()

    def truncate(self, params, _payload):
        (size,) = struct.unpack_from("<Q", params)
        path = _c_strings(params[8:])[0]
        os.truncate(self.host_path(path, follow=True), size)
        return self.ok()

    def file_open(self, params, _payload):
        (mode,) = struct.unpack_from("<Q", params)
        path = _c_strings(params[8:])[0]
        self.record({"afc": "FileOpen", "Path": path, "Mode": mode})
        if mode not in OPEN_FLAGS:
            raise AfcError(E_INVALID_ARG)
        host = self.host_path(path, follow=True)
        if os.path.isdir(host):
            raise AfcError(E_OBJECT_IS_DIR)
        fd = os.open(host, OPEN_FLAGS[mode], 0o644)
        handle = self.next_handle
        self.next_handle += 1
        self.files[handle] = fd
        self.paths[handle] = path
        return OP_FILE_OPEN_RES, struct.pack("<Q", handle)

    def fd(self, params):
        (handle,) = struct.unpack_from("<Q", params)
        if handle not in self.files:
            raise AfcError(E_INVALID_ARG)
        return self.files[handle]

    def file_read(self, params, _payload):
        handle, length = struct.unpack_from("<QQ", params)
        fd = self.fd(params)
        self.before_read(self.paths.get(handle, ""))
        return OP_DATA, os.read(fd, min(length, MAX_READ))

    def file_write(self, params, payload):
        fd = self.fd(params)
        view = memoryview(payload)
        while view:
            view = view[os.write(fd, view):]
        return self.ok()

    def file_seek(self, params, _payload):
        _, whence, offset = struct.unpack_from("<QQq", params)
        if whence not in (0, 1, 2):
            raise AfcError(E_INVALID_ARG)
        os.lseek(self.fd(params), offset, whence)
        return self.ok()

    def file_tell(self, params, _payload):
        return OP_FILE_TELL_RES, struct.pack("<Q", os.lseek(self.fd(params), 0, os.SEEK_CUR))

    def file_set_size(self, params, _payload):
        _, size = struct.unpack_from("<QQ", params)
        os.ftruncate(self.fd(params), size)
        return self.ok()

    def file_lock(self, params, _payload):
        _, operation = struct.unpack_from("<QQ", params)
        flags = {1: fcntl.LOCK_SH, 2: fcntl.LOCK_EX, 8: fcntl.LOCK_UN}.get(operation & ~4)
        if flags is None:
            raise AfcError(E_INVALID_ARG)
        if operation & 4:
            flags |= fcntl.LOCK_NB
        fcntl.flock(self.fd(params), flags)
        return self.ok()

    def file_close(self, params, _payload):
        os.close(self.fd(params))
        del self.files[struct.unpack_from("<Q", params)[0]]
        return self.ok()

    HANDLERS = {
        OP_READ_DIR: read_dir,
        OP_GET_FILE_INFO: file_info,
        OP_GET_DEVINFO: device_information,
        OP_MAKE_DIR: make_dir,
        OP_REMOVE_PATH: remove_path,
        OP_RENAME_PATH: rename_path,
        OP_TRUNCATE: truncate,
        OP_FILE_OPEN: file_open,
        OP_FILE_READ: file_read,
        OP_FILE_WRITE: file_write,
        OP_FILE_SEEK: file_seek,
        OP_FILE_TELL: file_tell,
        OP_FILE_SET_SIZE: file_set_size,
        OP_FILE_LOCK: file_lock,
        OP_FILE_CLOSE: file_close,
    }
