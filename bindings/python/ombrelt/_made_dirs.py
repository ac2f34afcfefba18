"""The folders a call makes for its outputs, and taken back when left
empty: an output folder with nothing in it after a failure only misleads.
The ombrelt command keeps its own folders the same way."""

from __future__ import annotations

import contextlib
import os
from typing import Iterator, List, Union

from ._errors import Error

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _missing(folder: PathArg) -> List[str]:
    """``folder`` and those above it that do not exist, the deepest first
    (anything at a path, even a dangling link, exists)."""
    missing: List[str] = []
    path = os.path.normpath(os.fsdecode(folder))
    while path and not os.path.lexists(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:  # a root
            break
        path = parent
    return missing


class MadeDirs:
    """Folders this call made, or counts as its own (made by the workers
    of a batch for it), the deepest first."""

    def __init__(self) -> None:
        self._made: List[str] = []

    def make(self, folder: PathArg) -> None:
        """Makes ``folder`` with its missing parents. Raises ombrelt.Error
        naming the first folder that could not be made and why, as the
        library does for the one level it makes."""
        if not os.fspath(folder):
            return  # the library's to refuse
        for path in reversed(_missing(folder)):
            try:
                os.mkdir(path)
            except FileExistsError:
                continue  # made meanwhile by someone else: not ours
            except OSError as error:
                raise Error(f"cannot make folder {path}: {error.strerror}") from None
            self._made.insert(0, path)

    def claim(self, folder: PathArg) -> None:
        """Counts as this call's the folders on the way to ``folder`` that
        do not exist yet, for others (a batch's workers) to make."""
        self._made = sorted(set(self._made) | set(_missing(folder)), key=lambda p: -p.count(os.sep))

    def remove_empty(self) -> None:
        """Removes the folders of this call that are empty, the deepest
        first: one that holds anything stays, and so does every folder above
        it. A folder that was there before is never touched."""
        for path in self._made:
            if os.path.isdir(path) and not os.path.islink(path):
                with contextlib.suppress(OSError):  # not empty
                    os.rmdir(path)


@contextlib.contextmanager
def folder_for_outputs(folder: PathArg) -> Iterator[None]:
    """Makes ``folder`` (see ``MadeDirs.make``) for a call that writes
    there; the folders made go again, when empty, if the call fails."""
    made = MadeDirs()
    made.make(folder)
    try:
        yield
    except BaseException:
        made.remove_empty()
        raise
