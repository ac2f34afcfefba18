"""One copy of a set's models for every Separator of the process that asks
for the same set with the same threads (the batch's workers in one process
among them): the library's models handle, kept while a Separator uses it."""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from pathlib import Path
from typing import Dict, Tuple

from . import _library as c
from ._errors import Error

_Key = Tuple[str, int]


class SharedModels:
    """The caller's reference to one ``ombrelt_models`` handle, given back
    when the last Separator holding this object lets go of it; sessions
    opened on the handle keep the models as long as they are open."""

    def __init__(self, lib: ctypes.CDLL, handle: int) -> None:
        self._lib = lib
        self.handle = handle

    def __del__(self) -> None:
        handle, self.handle = getattr(self, "handle", None), None
        if handle:
            self._lib.ombrelt_models_release(handle)


_lock = threading.Lock()
_cache: Dict[_Key, "weakref.ref[SharedModels]"] = {}


def _key(model_dir: Path, threads: int) -> _Key:
    # Two spellings of one folder are one set.
    return (os.path.realpath(model_dir), threads)


def shared_models(model_dir: Path, threads: int) -> SharedModels:
    """The models of model_dir loaded with ``threads`` (0: the library's
    default), the copy another Separator holds when there is one, else
    loaded now. Raises Error with the library's message. Thread-safe."""
    lib = c.library()
    key = _key(model_dir, threads)
    with _lock:
        held = _cache.get(key)
        models = held() if held is not None else None
        if models is None:
            options = c.ModelsOptions(threads)
            error = ctypes.create_string_buffer(1024)
            handle = lib.ombrelt_models_open(os.fsencode(model_dir), ctypes.byref(options),
                                             error, len(error))
            if not handle:
                raise Error(error.value.decode("utf-8", "replace"))
            models = SharedModels(lib, handle)
            # Entries of sets no Separator holds any more go as new ones come.
            for stale in [k for k, ref in _cache.items() if ref() is None]:
                del _cache[stale]
            _cache[key] = weakref.ref(models)
        return models
