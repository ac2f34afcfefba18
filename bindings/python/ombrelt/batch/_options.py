"""The options of a batch that decide what its stems are, normalized so
that two runs asking for the same stems compare equal."""

from __future__ import annotations

import os
from dataclasses import asdict, dataclass
from typing import Any, Dict, Optional, Tuple, Union

from .._modes import checked_overlap
from .._names import output_paths
from .._tables import FORMATS, Stems, format_number

ModelsArg = Union[str, "os.PathLike[str]"]


def _canonical_format(name: str) -> str:
    format_number(name)  # raises ombrelt.Error naming the choices
    # One name per format in the manifest ("flac16" is another name of
    # "flac"): the one the library shows.
    return next(shown for shown in FORMATS.shown() if FORMATS[shown] == FORMATS[name])


def _canonical_models(models: ModelsArg) -> str:
    name = os.fspath(models)
    # A directory is passed to the workers by its absolute path (paths are
    # the interface between machines); a set's name is resolved on each worker.
    if "/" in name or os.path.isdir(name):
        return os.path.abspath(name)
    return name


@dataclass(frozen=True)
class Options:
    """What a separation writes: the stems (in the set's order of outputs),
    the format, the model set and the mixing options."""

    stems: Tuple[str, ...]
    format: str
    models: str
    sum_to_mix: bool
    wiener: bool
    overlap: int = 0

    @classmethod
    def of(
        cls,
        stems: Stems = None,
        format: str = "wav16",
        models: ModelsArg = "default",
        sum_to_mix: bool = False,
        wiener: bool = False,
        overlap: int = 0,
    ) -> "Options":
        """Checks and normalizes the options; raises ombrelt.Error on an
        unknown stem or format, or a set that is not found here, ValueError
        on an overlap outside 0 to 4."""
        format = _canonical_format(format)
        models = _canonical_models(models)
        # The outputs the set has by these names, in its order, as the
        # library plans them (None: every output of the set).
        planned = output_paths(b"x", stems, format, b"d", None, os.fsencode(models))
        chosen = tuple(str(entry["output"]) for entry in planned["files"])
        return cls(
            chosen,
            format,
            models,
            bool(sum_to_mix),
            bool(wiener),
            checked_overlap(overlap),
        )

    @property
    def extension(self) -> str:
        return FORMATS[self.format][1]

    def as_dict(self) -> Dict[str, Any]:
        """The form kept in the manifest (JSON: the stems as a list)."""
        record = asdict(self)
        record["stems"] = list(self.stems)
        return record

    @classmethod
    def from_dict(cls, record: Dict[str, Any]) -> Optional["Options"]:
        """The options of a manifest record, or None when it is not one."""
        try:
            return cls(
                tuple(record["stems"]),
                str(record["format"]),
                str(record["models"]),
                bool(record["sum_to_mix"]),
                bool(record["wiener"]),
                # Records from before the option had the default.
                int(record.get("overlap", 0)),
            )
        except (KeyError, TypeError, ValueError):
            return None
