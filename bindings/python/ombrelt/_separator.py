"""Separator: one session of the library, with its models loaded."""

from __future__ import annotations

import contextlib
import ctypes
import json
import os
import threading
import warnings
from pathlib import Path
from typing import Any, Dict, Iterable, Iterator, Optional, Union

import numpy as np

from . import _library as c
from . import _models
from ._errors import Error, InputWarning, OutputWarning
from ._made_dirs import folder_for_outputs
from ._modes import checked_overlap
from ._names import planned_files, real_path
from ._progress import Progress, ProgressArg
from ._running_call import RunningCall
from ._shared_models import SharedModels, shared_models
from ._tables import FORMATS, Stems, format_number, format_of_extension, stem_list

PathLike = Union[str, "os.PathLike[str]"]

STEM_RATE = 44100  # stems come out stereo at this rate, whatever went in
MAX_CHANNELS = 64  # the most the library takes in memory

_MUTE_MODES = {
    # mode: (the output written to out_path, its bit, whether keep_stems
    # goes with it: the stems it is the sum of, every stem but vocals)
    "vocal": ("instrumental", c.OUTPUT_INSTRUMENTAL, True),
    "instrumental": ("vocals", c.OUTPUT_VOCALS, False),
}


def _encode(path: PathLike) -> bytes:
    return os.fsencode(path)


def _frames_by_channels(samples: Any) -> "np.ndarray":
    # The shape is checked here, where the caller's own shape can be named:
    # the library sees only a count of channels, and a channels-first
    # stereo array would reach it as thousands of them.
    array = np.asarray(samples)
    if array.ndim == 1:
        return array[:, np.newaxis]
    if array.ndim == 2 and 1 <= array.shape[1] <= MAX_CHANNELS:
        return array
    expected = "samples must be (frames, channels)"
    if array.ndim == 2:
        if 1 <= array.shape[0] <= MAX_CHANNELS < array.shape[1]:
            hint = " \u2014 channels first? pass samples.T"
            raise Error(f"{expected}; got shape {array.shape}{hint}")
        expected += f" with 1 to {MAX_CHANNELS} channels"
    raise Error(f"{expected}; got shape {array.shape}")


def _warn(result: Dict[str, Any], outputs: Iterable[str]) -> None:
    # Issued from the public call, so that the warning names the caller's line.
    # The library begins a warning about one output (of those made) with the
    # output's name and ": "; every other warning is about the input.
    made = set(outputs)
    for message in result.get("warnings", ()):
        about_output = message.partition(": ")[0] in made
        warnings.warn(message, OutputWarning if about_output else InputWarning, stacklevel=3)


def _name_written_files(result: Dict[str, Any], planned: Dict[str, Any]) -> None:
    # The result's paths are UTF-8, with U+FFFD for bytes of a name that are
    # not; the names planned beforehand are the files' own.
    for entry in planned["files"]:
        if entry["output"] in result:
            result[entry["output"]] = real_path(result[entry["output"]], os.fsencode(entry["path"]))


class Separator:
    """Separates songs with one set of models, loaded once.

    ``models`` is "default" (the set installed with the library), the name
    of a fetched set such as "umxhq" or "htdemucs", or a set's directory
    (the four stem models, or an htdemucs set's manifest.json and models;
    ``ombrelt.models`` tells which family a set is). ``threads`` is None
    for the library's default (two models at once on a pool shared by all
    such separators of the process), or the number of threads this
    separator may keep busy on its own; with n separators side by side on c
    cores, give each c // n.

    Separators of one process that open the same set (the same folder) with
    the same ``threads`` share one copy of its models, loaded by the first
    and freed with the last to close; they may separate at the same time on
    different threads, the threads given then serving all of them together.

    Use it as a context manager, or call ``close()``. One thread at a time
    may call it; ``cancel()`` may come from any thread.
    """

    def __init__(self, models: PathLike = "default", threads: Optional[int] = None) -> None:
        self._lib = c.library()
        self._handle: Optional[int] = None
        self._busy = threading.Lock()  # one call at a time
        self._guard = threading.Lock()  # the handle's life, against cancel()
        self.model_dir = _models.resolve(models)
        # The process's other separators of this set and threads lend their
        # copy of the models; the session keeps it while it is open.
        self._shared: Optional[SharedModels] = shared_models(
            self.model_dir, 0 if threads is None else int(threads))
        error = ctypes.create_string_buffer(1024)
        handle = self._lib.ombrelt_session_open_on(self._shared.handle, error, len(error))
        if not handle:
            raise Error(error.value.decode("utf-8", "replace"))
        self._handle = handle

    @property
    def models(self) -> Dict[str, Any]:
        """What this separator's set holds, as ``ombrelt.models`` tells:
        {"family": "umx" or "htdemucs", "stems" (in the set's order),
        "outputs" (the names ``stems=`` takes), "modes", "sample_rate",
        "channels"}, of the models as they loaded."""
        handle = self._models_handle
        if handle is None:
            return _models.describe(self.model_dir)
        return dict(json.loads(self._lib.ombrelt_models_describe(handle)))

    # ---- life ----------------------------------------------------------------

    def __enter__(self) -> "Separator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        """Frees the session, and its models unless another separator
        shares them; a second call does nothing."""
        with self._busy, self._guard:
            if self._handle is not None:
                self._lib.ombrelt_session_close(self._handle)
                self._handle = None
            self._shared = None

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self._lib.ombrelt_session_close(self._handle)
            self._handle = None
        self._shared = None

    @property
    def _models_handle(self) -> Optional[int]:
        # The library's models handle this separator runs on (None once
        # closed): separators of one set and threads share it.
        return self._shared.handle if self._shared is not None else None

    def cancel(self) -> None:
        """Cancels the call running on this separator, if any, at its next
        chunk: it raises ``ombrelt.Cancelled`` and writes nothing. Any thread.
        A cancel while nothing runs has no effect on later calls."""
        with self._guard:
            if self._handle is not None:
                self._lib.ombrelt_session_cancel(self._handle)

    # ---- calls ---------------------------------------------------------------

    def _session(self) -> int:
        if self._handle is None:
            raise Error("separator is closed")
        return self._handle

    @contextlib.contextmanager
    def _one_call(self) -> Iterator[None]:
        # Refused rather than waited for: a second call from the progress
        # callable would wait for ever, one from another thread is a bug.
        if not self._busy.acquire(blocking=False):
            raise Error("separator is busy: one call at a time (use a Separator per thread)")
        try:
            yield
        finally:
            self._busy.release()

    def _message(self) -> str:
        text = self._lib.ombrelt_session_last_error(self._handle)
        return text.decode("utf-8", "replace") if text else "unknown error"

    def _run(
        self,
        function: Any,
        progress: ProgressArg,
        description: str,
        source: c.Input,
        options: c.SeparateOptions,
        overlap: int,
        stems: Optional[bytes],
        *outputs: Any,
    ) -> None:
        with self._one_call():
            session = self._session()
            if self._lib.ombrelt_session_set_overlap(session, overlap) != c.OK:
                raise Error(self._message())
            # The outputs by name, or (None) every output of the set.
            if self._lib.ombrelt_session_set_stems(session, stems) != c.OK:
                raise Error(self._message())
            call = RunningCall(self.cancel, Progress(progress, description))
            options.progress = call.callback
            with call:
                status = function(session, ctypes.byref(source), ctypes.byref(options), *outputs)
                call.check(status, self._message)

    def probe(self, path: PathLike) -> Dict[str, Any]:
        """Duration, rate, channels, codec and bit rate of a file."""
        with self._one_call():
            out = ctypes.c_char_p()
            status = self._lib.ombrelt_session_probe(self._session(), _encode(path), ctypes.byref(out))
            if status != c.OK:
                raise Error(self._message())
            return json.loads(out.value)

    def separate(
        self,
        path: PathLike,
        out_dir: PathLike,
        stems: Stems = None,
        format: str = "wav16",
        sum_to_mix: bool = False,
        wiener: bool = False,
        overlap: int = 0,
        progress: ProgressArg = None,
        base_name: Optional[str] = None,
    ) -> Dict[str, Any]:
        """Writes stems of the file at ``path`` to ``out_dir``.

        ``stems``: None (or "all") for every output of the set (its stems,
        in its order, and "instrumental", the sum of every stem but vocals:
        ``models["outputs"]``), one name, or several: a list, or one string
        as the ombrelt command's --stems takes it ("vocals,instrumental",
        "guitar" for a set that has it); a name the set lacks raises
        ``ombrelt.Error`` ("unknown stem 'x'; the set has ...").
        ``format``: "wav16", "wav24", "wav32f", "flac" or "flac24". Files
        are named ``<base_name>_<stem>.<ext>``, the base name being the
        input's file name without its extension unless given; the paths
        returned are those of the files, names that are not UTF-8 too. ``sum_to_mix``: the stems
        add up to the song; ``wiener``: refined by a Wiener filter as well
        (umx sets only). ``overlap``: how many of the model's windows cover
        each moment of the song, 1 to 4 (fewer is faster, for a little less
        quality), for sets whose family has it ("overlap" among the modes of
        ``models()``; not umx nor htdemucs), 0 for the family's default; a
        value outside 0 to 4 raises ValueError, one the family does not take
        ``ombrelt.Error`` ("umx models do not support overlap").
        ``progress``: see ``Progress``.

        Returns the library's result: the path of every file written, then
        "duration_s", "chunks", "elapsed_s", "format", "sum_to_mix" and
        "wiener", and "warnings" when the library has any, each of which is
        also issued as an ``ombrelt.InputWarning``, or as an
        ``ombrelt.OutputWarning`` for one about an output (samples clipped
        at full scale in a 16- or 24-bit stem). ``out_dir`` is made, with
        its missing parents, when missing. Nothing is left behind by a
        failure or a cancellation, not even the folders made for the call.
        """
        names = stem_list(stems)
        options = c.SeparateOptions()
        options.format = format_number(format)
        options.sum_to_mix = bool(sum_to_mix)
        options.wiener = bool(wiener)
        overlap = checked_overlap(overlap)
        options.out_dir = _encode(out_dir)
        options.base_name = os.fsencode(base_name) if base_name else None
        source = c.Input()
        source.path = _encode(path)
        planned = planned_files(source, options, _encode(self.model_dir), names)
        with folder_for_outputs(out_dir):
            result = self._separate_file(path, options, overlap, progress, names)
        _name_written_files(result, planned)
        _warn(result, (entry["output"] for entry in planned["files"]))
        return result

    def _separate_file(
        self, path: PathLike, options: c.SeparateOptions, overlap: int, progress: ProgressArg, stems: Optional[bytes] = None
    ) -> Dict[str, Any]:
        source = c.Input()
        source.path = _encode(path)
        out = ctypes.c_char_p()
        self._run(
            self._lib.ombrelt_session_separate,
            progress,
            os.path.basename(os.fspath(path)),
            source,
            options,
            overlap,
            stems,
            ctypes.byref(out),
        )
        return json.loads(out.value)

    def mute(
        self,
        path: PathLike,
        out_path: PathLike,
        mode: str = "vocal",
        format: Optional[str] = None,
        keep_stems: bool = False,
        sum_to_mix: bool = False,
        wiener: bool = False,
        overlap: int = 0,
        progress: ProgressArg = None,
    ) -> Dict[str, Any]:
        """Writes the song without its vocals (mode "vocal") or without its
        accompaniment (mode "instrumental") to ``out_path``.

        The set must have vocals and another stem ("mute needs a set with
        vocals and other stems: the set has no stem 'vocals'" otherwise).
        The format follows out_path's extension (".wav": wav16, ".flac":
        flac); ``format`` may choose another of the same extension.
        ``keep_stems`` (mode "vocal") also writes the stems out_path is the
        sum of beside it, named after it: every stem of the set but vocals
        (other, bass and drums for umx). ``sum_to_mix``, ``wiener``
        and ``overlap`` as for ``separate``. Returns the library's result
        with "path" and "mode" in place of the written output's name; its
        "warnings", if any, are issued as for ``separate``.
        """
        if mode not in _MUTE_MODES:
            raise Error(f"unknown mode '{mode}'; choose vocal or instrumental")
        kept, kept_bit, beside = _MUTE_MODES[mode]
        out = os.fspath(out_path)
        default_format = format_of_extension(out)
        if default_format is None:
            raise Error(f"cannot write '{out}': out_path must end in .wav or .flac")
        if format is None:
            format = default_format
        elif format in FORMATS and FORMATS[format][1] != FORMATS[default_format][1]:
            raise Error(f"format {format} writes {FORMATS[format][1]} files, not {out}")
        if keep_stems and not beside:
            raise Error("keep_stems goes with mode vocal")
        # The kept output by its bit; with the stems it is the sum of, by
        # name (a set without vocals is refused by the plan of its files).
        names = None
        options = c.SeparateOptions()
        stems_of_set = self.models["stems"]
        if keep_stems and "vocals" in stems_of_set:
            names = stem_list([kept] + [stem for stem in stems_of_set if stem != "vocals"])
        else:
            options.outputs = kept_bit
        options.path_output = kept_bit
        options.path = _encode(out)
        options.format = format_number(format)
        options.sum_to_mix = bool(sum_to_mix)
        options.wiener = bool(wiener)
        overlap = checked_overlap(overlap)
        # The stems beside OUT are named after it: the library's name for a
        # file OUT.
        source = c.Input()
        source.path = options.path
        try:
            options.base_name = os.fsencode(planned_files(source, options, _encode(self.model_dir), names)["base_name"])
        except Error as error:
            if str(error).startswith("the set has no stem '"):
                raise Error(f"mute needs a set with vocals and other stems: {error}") from None
            raise
        source.path = _encode(path)
        planned = planned_files(source, options, _encode(self.model_dir), names)
        with folder_for_outputs(os.path.dirname(out)):
            result = self._separate_file(path, options, overlap, progress, names)
        _name_written_files(result, planned)
        result["path"] = result.pop(kept)
        result["mode"] = mode
        _warn(result, [kept, *(entry["output"] for entry in planned["files"])])
        return result

    def separate_array(
        self,
        samples: "np.ndarray",
        rate: int,
        stems: Stems = None,
        sum_to_mix: bool = False,
        wiener: bool = False,
        overlap: int = 0,
        progress: ProgressArg = None,
    ) -> Dict[str, "np.ndarray"]:
        """Separates audio in memory.

        ``samples``: an array of shape (frames, channels), or (frames,) for
        mono, at ``rate`` Hz (1000 to 768000), 1 to 64 channels, values
        nominally in [-1, 1]; any floating dtype is converted to float32.
        ``stems`` as for ``separate``: any output of the set, by name.
        Returns {output: float32 array of shape (frames, 2)} at 44100 Hz
        (``ombrelt.STEM_RATE``), in the set's order of outputs, the values
        a "wav32f" file of the same separation holds. ``sum_to_mix``, ``wiener`` and ``overlap`` as for
        ``separate``. The library's warnings are issued as for
        ``separate``.
        """
        array = _frames_by_channels(samples)
        if not np.issubdtype(array.dtype, np.floating):
            # Integers have no one scale to [-1, 1]: the caller knows it.
            raise Error(f"samples must be floating point, not {array.dtype}")
        array = np.ascontiguousarray(array, dtype=np.float32)
        source = c.Input()
        source.samples = array.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        source.frames = array.shape[0]
        source.channels = array.shape[1]
        source.sample_rate = int(rate)
        names = stem_list(stems)
        options = c.SeparateOptions()
        options.sum_to_mix = bool(sum_to_mix)
        options.wiener = bool(wiener)
        overlap = checked_overlap(overlap)
        result = ctypes.POINTER(c.StemList)()
        out = ctypes.c_char_p()
        self._run(
            self._lib.ombrelt_session_separate_to_list,
            progress,
            "samples",
            source,
            options,
            overlap,
            names,
            ctypes.byref(result),
            ctypes.byref(out),
        )
        try:
            got = result.contents
            stems_out: Dict[str, np.ndarray] = {}
            for i in range(got.count):
                view = np.ctypeslib.as_array(got.data[i], shape=(got.frames, got.channels))
                stems_out[got.names[i].decode()] = view.copy()
            _warn(json.loads(out.value), stems_out)
            return stems_out
        finally:
            self._lib.ombrelt_session_free_stem_list(result)


def probe(path: PathLike) -> Dict[str, Any]:
    """Duration, rate, channels, codec and bit rate of a file, as the
    library reports them: {"duration_s", "sample_rate", "channels",
    "codec", "bitrate"}."""
    lib = c.library()
    options = c.SessionOptions(None, 0)  # no models: probing only
    error = ctypes.create_string_buffer(1024)
    handle = lib.ombrelt_session_open(ctypes.byref(options), error, len(error))
    if not handle:
        raise Error(error.value.decode("utf-8", "replace"))
    try:
        out = ctypes.c_char_p()
        if lib.ombrelt_session_probe(handle, _encode(path), ctypes.byref(out)) != c.OK:
            raise Error(lib.ombrelt_session_last_error(handle).decode("utf-8", "replace"))
        return json.loads(out.value)
    finally:
        lib.ombrelt_session_close(handle)


def models(models: PathLike = "default") -> Dict[str, Any]:
    """What a model set holds, without loading it: {"dir", "family",
    "stems", "outputs", "modes", "sample_rate", "channels"}. ``models`` is
    named as for ``Separator`` ("default", a set's name or a directory).
    "family" is "umx" (a model per stem), "htdemucs" or "scnet" (whole-song
    models that refuse ``sum_to_mix`` and ``wiener``); "stems" are those it
    can make, in the set's order and with its names (drums, bass, other,
    vocals, guitar, piano for htdemucs_6s); "outputs" the names ``stems=``
    takes: those and "instrumental", the sum of every stem but vocals."""
    return _models.describe_set(models)


def model_sets() -> Dict[str, Any]:
    """The places of model sets and the sets there, without loading any, as
    the library lists them for ``ombrelt version``: {"user_dir",
    "installed_dir", "fetchable" (the sets scripts/get-models.sh gets),
    "models" (what "default" names), "user_sets", "installed_sets"}, each set
    {"name", "dir", "state" ("complete", "partial" or "incomplete"), "label",
    "family", "stems"}."""
    return _models.list_sets()


def version() -> str:
    """The library's version, e.g. "1.0.0"."""
    return c.library().ombrelt_session_version().decode()


def set_log_level(level: int) -> None:
    """How much of FFmpeg's own logging reaches stderr, for the whole
    process: 0 quiet (the package's default, set when it loads the
    library, as the ombrelt command does), 1 errors, 2 warnings, 3
    everything (FFmpeg's own default). Call it before any separation runs."""
    c.library().ombrelt_session_set_log_level(int(level))
