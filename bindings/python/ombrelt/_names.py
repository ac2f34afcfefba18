"""How the library names the files it writes, for Python to know them
before it runs (a batch's plan) and to give back the real ones after."""

from __future__ import annotations

import ctypes
import functools
import os
import re
from typing import AnyStr

from ._tables import FORMATS

_UNREADABLE = re.compile("\ufffd+")


def base_name(path: str) -> str:
    """What a file's stems are named after: its name up to the last dot
    (a leading dot is part of the name), as the ombrelt command does."""
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


@functools.lru_cache(maxsize=None)
def _name_after_base(stem: str, format: str) -> str:
    # The library names the files (ombrelt_session_output_paths); asked with
    # a plain base, what follows it is the same after any base, which may be
    # bytes that are not UTF-8 and that its JSON could not carry.
    from . import _library as c
    from ._answers import ask
    from ._tables import output_bits

    source = c.Input()
    source.path = b"x"
    options = c.SeparateOptions()
    options.outputs = output_bits(stem)
    options.format = FORMATS[format][0]
    options.out_dir = b"d"
    options.base_name = b"b"
    planned = ask("ombrelt_session_output_paths", None, ctypes.byref(source), ctypes.byref(options))
    return str(planned["files"][0]["named"])[len("d/b") :]


def stem_file_name(base: AnyStr, stem: str, format: str) -> AnyStr:
    """``<base>_<stem><ext>``: the file of one stem, in text or in bytes, as
    the library names it."""
    suffix = _name_after_base(stem, format)
    return base + (os.fsencode(suffix) if isinstance(base, bytes) else suffix)  # type: ignore[operator, return-value]


def joined(directory: bytes, name: bytes) -> bytes:
    """A path in a folder, joined as the library joins it."""
    return directory + name if directory.endswith((b"/", b"\\")) else directory + b"/" + name


def real_path(reported: str, written: bytes) -> str:
    """The path of a file the library wrote, as Python names it.

    The library's JSON carries paths as UTF-8, with U+FFFD for the bytes of
    a name that are not: such a path names no file. ``written`` is the
    path's bytes as Python built them from what it gave the library; it is
    taken when it reads as ``reported`` does (everything but those bytes).
    """
    if "\ufffd" not in reported:
        return reported
    shown = written.decode("utf-8", "replace")
    if _UNREADABLE.sub("\ufffd", shown) != _UNREADABLE.sub("\ufffd", reported):
        return reported  # not the path the library wrote: keep its word
    return os.fsdecode(written)
