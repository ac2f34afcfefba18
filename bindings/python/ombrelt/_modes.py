"""The modes a model set's family can do, as ``models()`` reports them."""

from __future__ import annotations

from typing import Any, Dict, Optional


def refused_mode(set_info: Dict[str, Any], sum_to_mix: bool, wiener: bool) -> Optional[str]:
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
    else:
        return None
    return f"{set_info['family']} models do not support {missing}"
