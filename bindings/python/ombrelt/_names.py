"""How the library names the files it writes, for Python to know them
before it runs (a batch's plan) and to give back the real ones after."""

from __future__ import annotations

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


def stem_file_name(base: AnyStr, stem: str, format: str) -> AnyStr:
    """``<base>_<stem><ext>``: the file of one stem, in text or in bytes."""
    suffix = f"_{stem}{FORMATS[format][1]}"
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
