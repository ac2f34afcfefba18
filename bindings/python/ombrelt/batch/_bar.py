"""The progress bar of a batch: one step per file."""

from __future__ import annotations

from typing import Any, Optional

from .._progress import bar_class


class FileBar:
    """A tqdm bar over the files of a batch, the skipped ones counted as
    done from the start. ``progress``: None (a bar when tqdm is installed and
    standard error is a terminal), True (a bar wherever it goes), False
    (silent)."""

    def __init__(self, progress: Optional[bool], total: int, initial: int) -> None:
        self._bar: Any = None
        self._failed = 0
        tqdm = bar_class(progress)
        if tqdm is not None and total > initial:
            self._bar = tqdm(total=total, initial=initial, desc="separating", unit="file")

    def advance(self, status: str) -> None:
        if self._bar is None:
            return
        if status == "failed":
            self._failed += 1
            self._bar.set_postfix(failed=self._failed, refresh=False)
        self._bar.update(1)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
            self._bar = None
