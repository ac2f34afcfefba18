"""How the library names the files it writes, for Python to know them
before it runs (a batch's plan) and to give back the real ones after."""

from __future__ import annotations

import ctypes
import functools
import os
import re
from typing import Any, AnyStr, Dict, Optional

from ._tables import FORMATS, Stems

_UNREADABLE = re.compile("\ufffd+")


def base_name(path: str) -> str:
    """What a file's stems are named after: its name up to the last dot
    (a leading dot is part of the name), as the ombrelt command does."""
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def planned_files(source: Any, options: Any, models: Optional[bytes] = None, stems: Optional[bytes] = None) -> Dict[str, Any]:
    """The files a separation of ``source`` (an ``Input``) with ``options``
    (``SeparateOptions``) would write, as the library names them
    (``ombrelt_session_output_paths``) for the set ``models`` (None: the
    classic outputs) and the outputs named in ``stems`` (as
    ``_tables.stem_list`` gives them; None: the bits of ``options``):
    {"base_name", "files": [{"output", "path", "named"}]}, in the set's
    order of outputs, paths as ``os.fsdecode`` gives them."""
    from ._answers import ask

    return ask("ombrelt_session_output_paths", models, stems, ctypes.byref(source), ctypes.byref(options))


def output_paths(
    path: bytes, stems: Stems, format: str, out_dir: bytes, base_name: Optional[bytes] = None, models: Optional[bytes] = None
) -> Dict[str, Any]:
    """``planned_files`` of the file ``path`` for these stems (None: every
    output of the set) and format, on the set ``models``."""
    from . import _library as c
    from ._tables import stem_list

    source = c.Input()
    source.path = path
    options = c.SeparateOptions()
    options.format = FORMATS[format][0]
    options.out_dir = out_dir
    options.base_name = base_name
    return planned_files(source, options, models, stem_list(stems))


@functools.lru_cache(maxsize=None)
def _name_after_base(stem: str, format: str, models: Optional[bytes]) -> str:
    # Asked with a plain base, what follows it is the same after any base.
    planned = output_paths(b"x", stem, format, b"d", b"b", models)
    return str(planned["files"][0]["named"])[len("d/b") :]


def stem_file_name(base: AnyStr, stem: str, format: str, models: Optional[str] = None) -> AnyStr:
    """``<base>_<stem><ext>``: the file of one output of the set ``models``
    (None: of the classic ones), in text or in bytes, as the library names
    it."""
    suffix = _name_after_base(stem, format, os.fsencode(models) if models else None)
    return base + (os.fsencode(suffix) if isinstance(base, bytes) else suffix)  # type: ignore[operator, return-value]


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
