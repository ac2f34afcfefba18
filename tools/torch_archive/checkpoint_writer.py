"""Writes state dicts and whole pickled objects in PyTorch's zip format
without torch: what the benchmark needs to hand its random-weight sets to
the converters, and what the tests build their damaged checkpoints and
packages from.

The pickle is emitted opcode by opcode (protocol 2, as torch writes it),
since its globals name torch's classes, which need not be importable here.
"""

import os
import struct
import zipfile
from dataclasses import dataclass

import numpy as np

from checkpoint_reader import STORAGE_DTYPES

_STORAGE_CLASS = {np.dtype(t): name for name, t in STORAGE_DTYPES.items()}


@dataclass
class TensorRecord:
    """One entry of the state dict pickle: a tensor over storage `key`."""
    name: str
    key: str
    storage_class: str  # e.g. "FloatStorage"
    numel: int  # elements of the storage
    offset: int
    size: tuple
    stride: tuple
    metadata: bool = False  # the 7th argument newer torch versions pass


def _int(v):
    if 0 <= v < 256:
        return b"K" + bytes([v])
    if 0 <= v < 65536:
        return b"M" + struct.pack("<H", v)
    if -2**31 <= v < 2**31:
        return b"J" + struct.pack("<i", v)
    raw = v.to_bytes((v.bit_length() + 8) // 8, "little", signed=True)
    return b"\x8a" + bytes([len(raw)]) + raw


def _str(s):
    raw = s.encode("utf-8")
    return b"X" + struct.pack("<I", len(raw)) + raw


def _tuple(values):
    return b"(" + b"".join(_int(v) for v in values) + b"t"


def _global(module, name):
    return b"c" + module.encode() + b"\n" + name.encode() + b"\n"


def _tensor(r):
    return b"".join([_global("torch._utils", "_rebuild_tensor_v2"), b"(",
                     b"(", _str("storage"), _global("torch", r.storage_class), _str(r.key),
                     _str("cpu"), _int(r.numel), b"tQ",
                     _int(r.offset), _tuple(r.size), _tuple(r.stride), b"\x89",
                     _global("collections", "OrderedDict"), b")R",
                     b"}" if r.metadata else b"", b"tR"])


def _state_dict(records, ordered=True):
    # torch's state_dict() is an OrderedDict; a plain dict of the same
    # tensors is what some published files hold.
    out = [_global("collections", "OrderedDict"), b")R("] if ordered else [b"}("]
    for r in records:
        out += [_str(r.name), _tensor(r)]
    return b"".join(out + [b"u"])


def state_dict_pickle(records, ordered=True):
    """The data.pkl of a state dict made of `records`, an OrderedDict or,
    unless `ordered`, a plain dict."""
    return b"\x80\x02" + _state_dict(records, ordered) + b"."


@dataclass
class Global:
    """A reference to module.name, as a pickle names a class it does not call."""
    module: str
    name: str


@dataclass
class Call:
    """module.name(*args), as a pickle rebuilds an object by a call."""
    module: str
    name: str
    args: tuple


@dataclass
class StateDict:
    """A state dict made of `records`, inside a larger object."""
    records: list
    ordered: bool = True  # an OrderedDict, else a plain dict


def _value(v):
    if v is None:
        return b"N"
    if v is True or v is False:
        return b"\x88" if v else b"\x89"
    if isinstance(v, int):
        return _int(v)
    if isinstance(v, float):
        return b"G" + struct.pack(">d", v)
    if isinstance(v, str):
        return _str(v)
    if isinstance(v, list):
        return b"](" + b"".join(map(_value, v)) + b"e"
    if isinstance(v, tuple):
        return b"(" + b"".join(map(_value, v)) + b"t"
    if isinstance(v, dict):
        return b"}(" + b"".join(_value(k) + _value(x) for k, x in v.items()) + b"u"
    if isinstance(v, Global):
        return _global(v.module, v.name)
    if isinstance(v, Call):
        return _global(v.module, v.name) + _value(tuple(v.args)) + b"R"
    if isinstance(v, StateDict):
        return _state_dict(v.records, v.ordered)
    raise TypeError(f"cannot pickle a {type(v).__name__}")


def object_pickle(obj):
    """The data.pkl of `obj`: plain containers and scalars, with Global,
    Call and StateDict standing for what a torch-free writer cannot pickle
    itself."""
    return b"\x80\x02" + _value(obj) + b"."


def _aligned(z, name, data):
    """An entry whose data starts at a multiple of 64 bytes in the file, as
    torch lays out its archives, padded by an extra field of torch's kind."""
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    start = z.fp.tell() + 30 + len(name.encode()) + 4
    pad = -start % 64
    info.extra = b"FB" + struct.pack("<H", pad) + b"Z" * pad
    z.writestr(info, data)


def write_zip(path, pickle_bytes, storages, top="archive", align=False):
    """A zip checkpoint from a ready data.pkl and storage bytes by key, every
    entry's data 64-byte aligned when `align`."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        add = (lambda name, data: _aligned(z, name, data)) if align else z.writestr
        add(f"{top}/data.pkl", pickle_bytes)
        for key, data in storages.items():
            add(f"{top}/data/{key}", data)
        add(f"{top}/version", b"3\n")


def records_and_storages(arrays):
    """One storage per array, each array contiguous over the whole of it."""
    records, storages = [], {}
    for i, (name, array) in enumerate(arrays.items()):
        a = np.asarray(array)  # not ascontiguousarray: that makes scalars 1-D
        if not a.flags.c_contiguous:
            a = a.copy(order="C")
        le = a.astype(a.dtype.newbyteorder("<"), copy=False)
        key = str(i)
        stride, step = [], 1
        for n in reversed(a.shape):
            stride.insert(0, step)
            step *= n
        records.append(TensorRecord(name, key, _STORAGE_CLASS[a.dtype.newbyteorder("=")],
                                    a.size, 0, tuple(a.shape), tuple(stride)))
        storages[key] = le.tobytes()
    return records, storages


def write_archive(path, pickle_bytes, storages, top="archive", align=False):
    """write_zip under a temporary name first, so that a stopped run leaves
    no file that looks whole."""
    tmp = path + ".part"
    try:
        write_zip(tmp, pickle_bytes, storages, top, align)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def write_checkpoint(path, arrays, top="archive", ordered=True, align=False):
    """Writes the state dict `arrays` (name -> NumPy array) to `path`, an
    OrderedDict or, unless `ordered`, a plain dict."""
    records, storages = records_and_storages(arrays)
    write_archive(path, state_dict_pickle(records, ordered), storages, top, align)
