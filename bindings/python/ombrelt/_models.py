"""Where a model set is: a directory, "default", or the name of a set.

- a path (it has a slash, or names a directory here) is used as it is;
- "default" is the default set installed with the library
  (``<libdir>/../share/tavrin-ombrelt/models``), or the build tree's
  (``build/models``) when the library is used from there;
- any other name is a set fetched by ``scripts/get-models.sh`` into the
  user's data directory (``$XDG_DATA_HOME`` or ``~/.local/share``, then
  ``tavrin-ombrelt/models/NAME``), or one in a folder beside the default
  set's files. The first of these folders that holds a set, even one for
  some of the stems only, is the set: a separation needs only the models of
  its outputs. What a folder holds is the library's answer
  (``ombrelt_session_models``).

These are the rules the ``ombrelt`` command follows for ``-m``.
"""

from __future__ import annotations

import ctypes
import enum
import json
import os
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from . import _library
from ._errors import Error

STEM_COUNT = 4

# The table of the sets scripts/get-models.sh gets: installed beside this
# package, or in the checkout the package is used from.
_HERE = Path(__file__).resolve().parent
_SET_TABLES = (_HERE / "model_sets.tsv", _HERE.parent.parent.parent / "tools" / "model_sets.tsv")


class SetState(enum.Enum):
    """What a set's folder holds."""

    COMPLETE = "a set for all four stems"
    PARTIAL = "a set for some of the four stems"
    INCOMPLETE = "an unfinished download of scripts/get-models.sh"
    NONE = "nothing of a set"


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


def stems_held(directory: Union[str, os.PathLike]) -> List[str]:
    """The stems a set in the directory can make, as the library tells."""
    try:
        return list(describe(directory)["stems"])
    except Error:
        return []


def has_model_set(directory: Union[str, os.PathLike]) -> bool:
    """Whether the directory holds a set for all four stems."""
    return len(stems_held(directory)) == STEM_COUNT


def model_set_state(directory: Union[str, os.PathLike]) -> SetState:
    held = len(stems_held(directory))
    if held == STEM_COUNT:
        return SetState.COMPLETE
    if held:
        return SetState.PARTIAL
    # scripts/get-models.sh downloads into this folder and removes it once
    # the set is complete.
    if (Path(directory) / ".download").is_dir():
        return SetState.INCOMPLETE
    return SetState.NONE


def fetchable_sets() -> List[str]:
    """The sets scripts/get-models.sh gets (empty when its table is not here):
    those of the table $OMBRELT_MODEL_SETS names, as the script reads it,
    when that is a readable file."""
    other = os.environ.get("OMBRELT_MODEL_SETS", "")
    for table in ((Path(other),) if other else ()) + _SET_TABLES:
        if table.is_file():
            rows = table.read_text(encoding="utf-8").splitlines()
            return [row.split("\t")[0] for row in rows if row and not row.startswith("#")]
    return []


def incomplete_text(name: str) -> str:
    """What an unfinished download of the set ``name`` needs, as the
    command says it."""
    # Such a folder is where scripts/get-models.sh NAME puts the set NAME;
    # one of a name it does not get was not its download, and it would
    # refuse it.
    if name not in fetchable_sets():
        return "incomplete: it holds no model yet, only an unfinished download"
    return f"incomplete: run scripts/get-models.sh {name} again"


def _installed_sets_dir(library_file: Path) -> Path:
    return library_file.parent.parent / "share" / "tavrin-ombrelt" / "models"


def _build_tree_models(library_file: Path) -> Path:
    return library_file.parent.parent / "models"


def default_model_dir(library_file: Path) -> Path:
    installed = _installed_sets_dir(library_file)
    build_tree = _build_tree_models(library_file)
    if not has_model_set(installed) and has_model_set(build_tree):
        return build_tree
    return installed


def user_sets_dir() -> Optional[Path]:
    xdg = os.environ.get("XDG_DATA_HOME", "")
    if xdg.startswith("/"):
        data_home = Path(xdg)
    else:
        home = os.environ.get("HOME", "")
        if not home:
            return None
        data_home = Path(home) / ".local" / "share"
    return data_home / "tavrin-ombrelt" / "models"


def _sets_in(folder: Path) -> List[str]:
    if not folder.is_dir():
        return []
    return sorted(
        entry.name
        for entry in folder.iterdir()
        if entry.is_dir()
        and not entry.name.startswith(".")
        and model_set_state(entry) in (SetState.COMPLETE, SetState.PARTIAL)
    )


def _not_found(name: str, tried: List[Path]) -> str:
    sets = [s for folder in tried for s in _sets_in(folder.parent)]
    there = f"the sets there are: {', '.join(sets)}" if sets else "there is no model set there yet"
    fetchable = fetchable_sets()
    if name in fetchable:
        fetch = f"get it with 'scripts/get-models.sh {name}' from the tavrin-ombrelt sources"
    elif fetchable:
        fetch = (
            "scripts/get-models.sh from the tavrin-ombrelt sources gets "
            + " or ".join(filter(None, [", ".join(fetchable[:-1]), fetchable[-1]]))
        )
    else:
        fetch = "give the folder of a set instead"
    places = " or ".join(str(p) for p in tried)
    return f"no model set '{name}' in {places}; {there}; {fetch}"


def resolve(models: Union[str, os.PathLike], library_file: Path) -> Path:
    """The directory of the model set named by ``models``."""
    name = os.fspath(models)
    if not name:
        raise Error("models is empty: give \"default\", a set's name or a directory")
    if "/" in name or os.path.isdir(name):
        return Path(name)
    default = default_model_dir(library_file)
    if name == "default":
        return default
    tried: List[Path] = []
    user = user_sets_dir()
    if user is not None:
        tried.append(user / name)
    # Named sets sit beside the default set's files, wherever that set is.
    tried.append(default / name)
    states = [model_set_state(place) for place in tried]
    for place, state in zip(tried, states):
        if state in (SetState.COMPLETE, SetState.PARTIAL):
            return place
    for place, state in zip(tried, states):
        if state is SetState.INCOMPLETE:
            raise Error(f"model set '{name}' in {place} is {incomplete_text(name)}")
    raise Error(_not_found(name, tried))
