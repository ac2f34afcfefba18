"""Removing the temporaries a killed separation leaves behind.

The library writes each stem to ``.<name>.<pid>.tmp`` beside its final
name and renames it only once the whole separation has succeeded, so a
worker killed mid-file leaves such hidden files and never a partial stem.
"""

from __future__ import annotations

import os
import re
from typing import Iterable

from .._names import stem_file_name
from .._tables import FORMATS, OUTPUTS
from ._plan import Job


def _pattern(base_name: str) -> "re.Pattern[str]":
    # Every name the library gives a stem of this base, in any format.
    names = sorted({stem_file_name(base_name, stem, format) for stem in OUTPUTS for format in FORMATS})
    return re.compile(rf"\.(?:{'|'.join(re.escape(name) for name in names)})\.\d+\.tmp")


def remove_stale_temporaries(jobs: Iterable[Job]) -> int:
    """Removes the temporaries of these files' stems (any format) from
    their output folders; only call it when none of them is running.
    Returns how many were removed."""
    removed = 0
    by_folder = {}
    for job in jobs:
        by_folder.setdefault(job.out_dir, []).append(_pattern(job.base_name))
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
