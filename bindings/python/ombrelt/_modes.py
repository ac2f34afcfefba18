"""The modes a model set's family can do, as ``models()`` reports them."""

from __future__ import annotations

from typing import Any, Dict, Optional

import numpy as np

# The overlap of a family's windows that a call may ask for: 1 to 4, or 0
# for the family's own default (ombrelt_session_set_overlap).
MAX_OVERLAP = 4


def checked_overlap(overlap: Any) -> int:
    """``overlap`` as an int, checked before anything is made: a whole
    number from 0 to MAX_OVERLAP, else ValueError."""
    if isinstance(overlap, bool) or not isinstance(overlap, (int, np.integer)) or not 0 <= overlap <= MAX_OVERLAP:
        raise ValueError(f"overlap must be 0 to {MAX_OVERLAP}, not {overlap!r}")
    return int(overlap)


def refused_mode(set_info: Dict[str, Any], sum_to_mix: bool, wiener: bool, overlap: int = 0) -> Optional[str]:
    """The library's refusal of the modes asked for on the set that
    ``set_info`` (``ombrelt.models()``) describes, or None when it can do
    them. Lets a command refuse once, up front, instead of after loading
    the models and once per file."""
    modes = set_info.get("modes")
    if modes is None:
        return None
    # Wiener is sum_to_mix refined: asked for both, the library names it.
    if wiener and "wiener" not in modes:
        missing = "wiener"
    elif sum_to_mix and "sum_to_mix" not in modes:
        missing = "sum_to_mix"
    elif overlap and "overlap" not in modes:
        missing = "overlap"
    else:
        return None
    return f"{set_info['family']} models do not support {missing}"
