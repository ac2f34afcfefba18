"""The library's answers about sets, file names and formats: JSON texts it
hands over, read and freed here."""

from __future__ import annotations

import ctypes
import json
from typing import Any, Dict

from . import _library
from ._errors import Error


def ask(call: str, *arguments: Any) -> Dict[str, Any]:
    """Calls ``call`` (one of the library's calls that end in a text and an
    error buffer) and returns its text as JSON; raises ``Error`` with the
    library's message when it fails."""
    lib = _library.library()
    text = ctypes.c_void_p()
    error = ctypes.create_string_buffer(2048)
    status = getattr(lib, call)(*arguments, ctypes.byref(text), error, len(error))
    try:
        if status != _library.OK:
            raise Error(error.value.decode("utf-8", "replace"))
        # Paths are the names' bytes, UTF-8 or not: as os.fsdecode gives them.
        return dict(json.loads(ctypes.string_at(text.value).decode("utf-8", "surrogateescape")))
    finally:
        lib.ombrelt_session_free_text(text)


def formats() -> Dict[str, Any]:
    """The library's formats (ombrelt_session_formats)."""
    return dict(json.loads(_library.library().ombrelt_session_formats().decode("utf-8")))
