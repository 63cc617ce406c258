"""Property lists for the fake device, encoded and decoded by the real libplist (through ctypes).

Python values map onto plist nodes: dict -> dictionary, list/tuple -> array, str -> string,
bool -> boolean, int -> unsigned integer, float -> real, bytes -> data, Date -> date, Uid -> uid.
"""

import ctypes

_plist = ctypes.CDLL("libplist-2.0.so.3")
_libc = ctypes.CDLL("libc.so.6")

_p = ctypes.c_void_p
_libc.free.argtypes = [_p]
_libc.free.restype = None


def _fn(name, restype, *argtypes):
    f = getattr(_plist, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


PLIST_BOOLEAN, PLIST_UINT, PLIST_REAL, PLIST_STRING, PLIST_ARRAY, PLIST_DICT, PLIST_DATE, \
    PLIST_DATA, PLIST_KEY, PLIST_UID, PLIST_NONE = range(11)

_new_dict = _fn("plist_new_dict", _p)
_new_array = _fn("plist_new_array", _p)
_new_string = _fn("plist_new_string", _p, ctypes.c_char_p)
_new_bool = _fn("plist_new_bool", _p, ctypes.c_uint8)
_new_uint = _fn("plist_new_uint", _p, ctypes.c_uint64)
_new_real = _fn("plist_new_real", _p, ctypes.c_double)
_new_data = _fn("plist_new_data", _p, ctypes.c_char_p, ctypes.c_uint64)
_new_date = _fn("plist_new_date", _p, ctypes.c_int32, ctypes.c_int32)
_new_uid = _fn("plist_new_uid", _p, ctypes.c_uint64)
_free = _fn("plist_free", None, _p)
_dict_set_item = _fn("plist_dict_set_item", None, _p, ctypes.c_char_p, _p)
_array_append_item = _fn("plist_array_append_item", None, _p, _p)
_get_node_type = _fn("plist_get_node_type", ctypes.c_int, _p)
_get_string_ptr = _fn("plist_get_string_ptr", _p, _p, ctypes.POINTER(ctypes.c_uint64))
_get_data_ptr = _fn("plist_get_data_ptr", _p, _p, ctypes.POINTER(ctypes.c_uint64))
_get_bool_val = _fn("plist_get_bool_val", None, _p, ctypes.POINTER(ctypes.c_uint8))
_get_uint_val = _fn("plist_get_uint_val", None, _p, ctypes.POINTER(ctypes.c_uint64))
_get_uid_val = _fn("plist_get_uid_val", None, _p, ctypes.POINTER(ctypes.c_uint64))
_get_real_val = _fn("plist_get_real_val", None, _p, ctypes.POINTER(ctypes.c_double))
_get_date_val = _fn("plist_get_date_val", None, _p, ctypes.POINTER(ctypes.c_int32),
                    ctypes.POINTER(ctypes.c_int32))
_array_get_size = _fn("plist_array_get_size", ctypes.c_uint32, _p)
_array_get_item = _fn("plist_array_get_item", _p, _p, ctypes.c_uint32)
_dict_new_iter = _fn("plist_dict_new_iter", None, _p, ctypes.POINTER(_p))
_dict_next_item = _fn("plist_dict_next_item", None, _p, _p, ctypes.POINTER(_p), ctypes.POINTER(_p))
_to_xml = _fn("plist_to_xml", None, _p, ctypes.POINTER(_p), ctypes.POINTER(ctypes.c_uint32))
_to_bin = _fn("plist_to_bin", None, _p, ctypes.POINTER(_p), ctypes.POINTER(ctypes.c_uint32))
_from_memory = _fn("plist_from_memory", None, ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(_p))


class Date:
    """A plist date: seconds (and microseconds) since 2001-01-01 00:00 UTC."""

    def __init__(self, sec, usec=0):
        self.sec, self.usec = sec, usec

    def __eq__(self, other):
        return isinstance(other, Date) and (self.sec, self.usec) == (other.sec, other.usec)

    def __repr__(self):
        return "Date(%d, %d)" % (self.sec, self.usec)


class Uid(int):
    """A plist uid (keyed archives)."""


class PlistError(Exception):
    pass


def _to_node(value):
    if isinstance(value, dict):
        node = _new_dict()
        for key, item in value.items():
            _dict_set_item(node, str(key).encode(), _to_node(item))
        return node
    if isinstance(value, (list, tuple)):
        node = _new_array()
        for item in value:
            _array_append_item(node, _to_node(item))
        return node
    if isinstance(value, bool):
        return _new_bool(1 if value else 0)
    if isinstance(value, Uid):
        return _new_uid(int(value))
    if isinstance(value, int):
        return _new_uint(value & 0xFFFFFFFFFFFFFFFF)
    if isinstance(value, float):
        return _new_real(value)
    if isinstance(value, str):
        return _new_string(value.encode())
    if isinstance(value, (bytes, bytearray)):
        return _new_data(bytes(value), len(value))
    if isinstance(value, Date):
        return _new_date(value.sec, value.usec)
    raise PlistError("cannot encode %r" % (value,))


def _from_node(node):
    kind = _get_node_type(node)
    if kind == PLIST_DICT:
        result = {}
        it = _p()
        _dict_new_iter(node, ctypes.byref(it))
        try:
            while True:
                key, item = _p(), _p()
                _dict_next_item(node, it, ctypes.byref(key), ctypes.byref(item))
                if not key.value:
                    break
                try:
                    result[ctypes.string_at(key.value).decode()] = _from_node(item)
                finally:
                    _libc.free(key)
        finally:
            _libc.free(it)
        return result
    if kind == PLIST_ARRAY:
        return [_from_node(_array_get_item(node, i)) for i in range(_array_get_size(node))]
    if kind in (PLIST_STRING, PLIST_KEY):
        length = ctypes.c_uint64()
        ptr = _get_string_ptr(node, ctypes.byref(length))
        return ctypes.string_at(ptr, length.value).decode(errors="replace") if ptr else ""
    if kind == PLIST_DATA:
        length = ctypes.c_uint64()
        ptr = _get_data_ptr(node, ctypes.byref(length))
        return ctypes.string_at(ptr, length.value) if ptr and length.value else b""
    if kind == PLIST_BOOLEAN:
        v = ctypes.c_uint8()
        _get_bool_val(node, ctypes.byref(v))
        return bool(v.value)
    if kind == PLIST_UINT:
        v = ctypes.c_uint64()
        _get_uint_val(node, ctypes.byref(v))
        return v.value
    if kind == PLIST_UID:
        v = ctypes.c_uint64()
        _get_uid_val(node, ctypes.byref(v))
        return Uid(v.value)
    if kind == PLIST_REAL:
        v = ctypes.c_double()
        _get_real_val(node, ctypes.byref(v))
        return v.value
    if kind == PLIST_DATE:
        sec, usec = ctypes.c_int32(), ctypes.c_int32()
        _get_date_val(node, ctypes.byref(sec), ctypes.byref(usec))
        return Date(sec.value, usec.value)
    raise PlistError("unsupported node type %d" % kind)


def _serialise(value, writer):
    node = _to_node(value)
    try:
        out, length = _p(), ctypes.c_uint32()
        writer(node, ctypes.byref(out), ctypes.byref(length))
        if not out.value:
            raise PlistError("libplist wrote nothing")
        try:
            return ctypes.string_at(out.value, length.value)
        finally:
            _libc.free(out)
    finally:
        _free(node)


def to_xml(value):
    return _serialise(value, _to_xml)


def to_bin(value):
    return _serialise(value, _to_bin)


def loads(data):
    """Decodes an XML or binary property list."""
    node = _p()
    _from_memory(data, len(data), ctypes.byref(node))
    if not node.value:
        raise PlistError("not a property list (%d bytes)" % len(data))
    try:
        return _from_node(node)
    finally:
        _free(node)
