"""The outputs and file formats the library knows, by the names Python uses."""

from __future__ import annotations

from typing import Dict, Iterable, Iterator, Mapping, Optional, Tuple, Union

from ._errors import Error

# Output i is bit 1 << i, and data[i] of stems handed back in memory.
OUTPUTS: Tuple[str, ...] = ("vocals", "other", "bass", "drums", "instrumental")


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


def output_bits(stems: Stems) -> int:
    """The library's output bits for ``stems``: None for all five, a name
    or several, in a list or in one string separated by commas ("vocals,
    instrumental"), "all" for the five; spaces around a name do not count.
    The ombrelt command's --stems takes the same, and refuses the same."""
    every = (1 << len(OUTPUTS)) - 1
    if stems is None:
        return every
    names = stems.split(",") if isinstance(stems, str) else list(stems)
    bits = 0
    for name in names:
        name = name.strip(" ")
        if not name:
            continue
        if name == "all":
            bits |= every
        elif name in OUTPUTS:
            bits |= 1 << OUTPUTS.index(name)
        else:
            raise Error(f"unknown stem '{name}'; choose {_choices(OUTPUTS + ('all',))}")
    if not bits:
        raise Error("no stems asked for; choose among " + _choices(OUTPUTS + ("all",)))
    return bits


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
