"""Removing the temporaries a killed separation leaves behind.

The library writes each stem to ``.<name>.<pid>.tmp`` beside its final
name and renames it only once the whole separation has succeeded, so a
worker killed mid-file leaves such hidden files and never a partial stem.
"""

from __future__ import annotations

import os
import re
from typing import Iterable

from .._names import output_paths, stem_file_name
from .._tables import FORMATS
from ._options import Options
from ._plan import Job


def _pattern(base_name: str, outputs: Iterable[str], models: str) -> "re.Pattern[str]":
    # Every name the library gives an output of the set of this base, in any format.
    names = sorted({stem_file_name(base_name, stem, format, models) for stem in outputs for format in FORMATS})
    return re.compile(rf"\.(?:{'|'.join(re.escape(name) for name in names)})\.\d+\.tmp")


def remove_stale_temporaries(jobs: Iterable[Job], options: Options) -> int:
    """Removes the temporaries of these files' stems (any output of the
    set of ``options``, any format) from their output folders; only call it
    when none of them is running. Returns how many were removed."""
    models = options.models
    every = [str(entry["output"]) for entry in output_paths(b"x", None, options.format, b"d", None, os.fsencode(models))["files"]]
    removed = 0
    by_folder = {}
    for job in jobs:
        by_folder.setdefault(job.out_dir, []).append(_pattern(job.base_name, every, models))
    for folder, patterns in by_folder.items():
        try:
            names = os.listdir(folder)
        except OSError:
            continue  # never made: nothing ran there
        for name in names:
            if any(p.fullmatch(name) for p in patterns):
                try:
                    os.remove(os.path.join(folder, name))
                    removed += 1
                except FileNotFoundError:
                    pass
    return removed
