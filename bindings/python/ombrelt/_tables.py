"""The file formats the library knows, by the names Python uses, and stem
lists as the library takes them."""

from __future__ import annotations

from typing import Dict, Iterable, Iterator, Mapping, Optional, Tuple, Union

from ._errors import Error

class _LibraryFormats(Mapping[str, Tuple[int, str]]):
    """name -> (the library's format number, the file extension), as the
    library lists its formats (``ombrelt_session_formats``): every name it
    takes for a format ("flac" and "flac16" for the 16-bit FLAC, the first
    being the one shown). Read from the library when first used, so that
    importing the package does not load it."""

    def __init__(self) -> None:
        self._table: Optional[Dict[str, Tuple[int, str]]] = None
        self._shown: Tuple[str, ...] = ()

    def _formats(self) -> Dict[str, Tuple[int, str]]:
        if self._table is None:
            from ._answers import formats

            table: Dict[str, Tuple[int, str]] = {}
            shown = []
            for entry in formats()["formats"]:
                shown.append(entry["names"][0])
                for name in entry["names"]:
                    table[name] = (int(entry["format"]), str(entry["extension"]))
            self._shown = tuple(shown)
            self._table = table
        return self._table

    def shown(self) -> Tuple[str, ...]:
        """One name per format, in the library's order."""
        self._formats()
        return self._shown

    def __getitem__(self, name: str) -> Tuple[int, str]:
        return self._formats()[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._formats())

    def __len__(self) -> int:
        return len(self._formats())


FORMATS = _LibraryFormats()

Stems = Union[None, str, Iterable[str]]


def _choices(names: Iterable[str]) -> str:
    items = list(names)
    return ", ".join(items[:-1]) + " or " + items[-1]


def stem_list(stems: Stems) -> Optional[bytes]:
    """``stems`` as the library takes outputs by name
    (``ombrelt_session_set_stems``): None for every output of the set; a
    name or several, in a list or in one string separated by commas
    ("vocals,guitar"), "all" for every output. Spaces around a name and
    empty items do not count. Which names the set has, the library judges
    (``ombrelt.Error``: "unknown stem 'x'; the set has ..."), as it does for
    the ombrelt command's --stems."""
    if stems is None:
        return None
    names = stems.split(",") if isinstance(stems, str) else list(stems)
    kept = [name.strip(" ") for name in names if name.strip(" ")]
    if not kept:
        raise Error("no stems asked for")
    return ",".join(kept).encode()


def format_number(name: str) -> int:
    if name not in FORMATS:
        raise Error(f"unknown format '{name}'; choose {_choices(FORMATS.shown())}")
    return FORMATS[name][0]


def format_of_extension(path: str) -> Optional[str]:
    """The default format of a file named ``path``: the first the library
    lists of its extension (wav16 or flac)."""
    lower = path.lower()
    for name in FORMATS.shown():
        if lower.endswith(FORMATS[name][1]):
            return name
    return None
