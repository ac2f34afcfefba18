"""Where a model set is: a directory, "default", or the name of a set.

The library finds it, by the rules every host of it follows
(``ombrelt_session_find_set``):

- a path (it has a slash, or names a directory here) is used as it is;
- "default" is the default set installed with the library
  (``<libdir>/../share/tavrin-ombrelt/models``), or the build tree's
  (``build/models``) when the library is used from there;
- any other name is a set fetched by ``scripts/get-models.sh`` into the
  user's data directory (``$XDG_DATA_HOME`` or ``~/.local/share``, then
  ``tavrin-ombrelt/models/NAME``), or one in a folder beside the default
  set's files. The first of these folders that holds a set, even one for
  some of the stems only, is the set: a separation needs only the models of
  its outputs.

These are the rules the ``ombrelt`` command follows for ``-m``.
"""

from __future__ import annotations

import ctypes
import json
import os
from pathlib import Path
from typing import Any, Dict, List, Union

from . import _library
from ._answers import ask
from ._errors import Error


def describe(directory: Union[str, os.PathLike]) -> Dict[str, Any]:
    """What the set in the directory holds, as the library tells without
    loading it: {"family", "stems", "modes", "sample_rate", "channels"}. Raises
    ``Error`` with the library's reason when it holds no set."""
    answer = ctypes.create_string_buffer(512)
    error = ctypes.create_string_buffer(1024)
    lib = _library.library()
    if lib.ombrelt_session_models(os.fsencode(directory), answer, len(answer), error, len(error)) != _library.OK:
        raise Error(error.value.decode("utf-8", "replace"))
    return dict(json.loads(answer.value.decode("utf-8")))


def resolve(models: Union[str, os.PathLike]) -> Union[Path, str]:
    """The directory of the model set named by ``models``; for several sets
    ("a+b", "a:2+b:1"), which have no one directory, the value itself, as
    the library opens it."""
    found = ask("ombrelt_session_find_set", os.fsencode(models))
    if found["dir"] is None:
        return os.fsdecode(models)
    return Path(os.fsdecode(found["dir"]))


def describe_set(models: Union[str, os.PathLike]) -> Dict[str, Any]:
    """The set ``models`` names, found and described without loading it:
    {"dir", "family", "stems", "modes", "sample_rate", "channels"}."""
    return ask("ombrelt_session_describe_set", os.fsencode(models))


def list_sets() -> Dict[str, Any]:
    """The places of sets and the sets there, as the library lists them."""
    return ask("ombrelt_session_list_sets", b"default")


def fetchable_sets() -> List[str]:
    """The sets scripts/get-models.sh gets: those of the table
    $OMBRELT_MODEL_SETS names, as the script reads it, when that is a
    readable file, else those the library knows."""
    return list(list_sets()["fetchable"])
