"""Progress of one call: a tqdm bar when tqdm is installed and someone
watches, and the caller's own callable."""

from __future__ import annotations

import sys
from typing import Any, Callable, Optional, Union

ProgressArg = Union[None, bool, Callable[[float], Any]]


def _tqdm_class() -> Any:
    try:
        from tqdm.auto import tqdm  # a widget in notebooks, text in terminals
    except ImportError:
        return None
    return tqdm


def bar_class(progress: Optional[bool]) -> Any:
    """The tqdm class to draw a bar with, or None for no bar.

    None (the default) draws one only where someone watches: standard error
    a terminal, or a notebook's widget; a bar's carriage returns and
    redraws would otherwise fill a pipe or a log. True draws one wherever
    standard error goes; False never."""
    if progress is False:
        return None
    tqdm = _tqdm_class()
    if tqdm is None or progress is True:
        return tqdm
    if any(base.__module__ == "tqdm.notebook" for base in tqdm.__mro__):
        return tqdm  # a widget in the notebook, whatever stderr is
    stderr = sys.stderr
    return tqdm if stderr is not None and stderr.isatty() else None


class Progress:
    """Turns the library's fractions into bar updates and callable calls.

    ``progress`` is None (a bar when tqdm is installed and standard error
    is a terminal, see ``bar_class``), False (silent), True (a bar), or a
    callable taking the fraction done; a true return from the callable
    cancels the call.
    """

    def __init__(self, progress: ProgressArg, description: str) -> None:
        self._callable = progress if callable(progress) else None
        self._bar = None
        if progress is None or progress is True:
            tqdm = bar_class(progress)
            if tqdm is not None:
                self._bar = tqdm(
                    total=100,
                    desc=description,
                    unit="%",
                    leave=False,
                    bar_format="{desc}: {percentage:3.0f}%|{bar}| {elapsed}<{remaining}",
                )

    def report(self, fraction: float) -> bool:
        """Shows ``fraction`` (the share of the call's whole work done,
        never falling, 1.0 only once the files are in place); True when the
        caller asks to cancel."""
        if self._bar is not None:
            # Rounded down, as the command's bar is: 100 % is for the end.
            done = min(100, max(self._bar.n, int(fraction * 100)))
            self._bar.update(done - self._bar.n)
        if self._callable is not None:
            return bool(self._callable(fraction))
        return False

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None
