"""The ombrelt package against the test model sets: every call, its errors,
arrays against files, and the ways a call is cancelled."""

import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import numpy as np
import pytest

import ombrelt
from wav_files import read_wav, write_float_wav

ALL = ["vocals", "other", "bass", "drums", "instrumental"]


@pytest.fixture(scope="module")
def identity(test_models):
    with ombrelt.Separator(test_models("identity")) as separator:
        yield separator


@pytest.fixture
def song(media_dir, tmp_path) -> Path:
    """A 2 s stereo song under the name song.wav."""
    path = tmp_path / "song.wav"
    shutil.copy(media_dir / "stereo_44k_2s.wav", path)
    return path


@pytest.fixture
def long_song(media_dir) -> Path:
    """10 s: six chunks, so a call can be stopped half-way."""
    return media_dir / "stereo_44k_10s.wav"


def noise(frames: int, channels: int, seed: int = 1) -> np.ndarray:
    return (np.random.default_rng(seed).standard_normal((frames, channels)) * 0.1).astype(np.float32)


# ---- probe, version, opening -------------------------------------------------


def test_version_and_probe(media_dir):
    assert ombrelt.version() == "1.0.0"
    info = ombrelt.probe(media_dir / "stereo_48k_2s.wav")
    assert info["duration_s"] == pytest.approx(2.0, abs=0.01)
    assert (info["sample_rate"], info["channels"]) == (48000, 2)
    with ombrelt.Separator(media_dir.parent / "test-models" / "identity") as separator:
        assert separator.probe(media_dir / "mono_44k_2s.wav")["channels"] == 1


@pytest.mark.parametrize(
    "name, message",
    [
        ("missing.wav", "cannot open {path}: No such file or directory"),
        ("not_media.txt", "cannot open {path}: Invalid data found when processing input"),
        ("video_only.mp4", "no audio stream in {path}"),
    ],
)
def test_probe_errors(media_dir, name, message):
    path = media_dir / name
    with pytest.raises(ombrelt.Error) as error:
        ombrelt.probe(path)
    assert str(error.value) == message.format(path=path)


@pytest.mark.parametrize(
    "models, threads, message",
    [
        ("/no/such/dir", None, "model folder /no/such/dir does not exist"),
        ("{sets}/identity/umxl_vocals.onnx", None, "model folder {sets}/identity/umxl_vocals.onnx is not a folder"),
        ("{sets}/wrong_shape", None, "warmup OrtRun: Got invalid dimensions"),
        ("{sets}/identity", 65, "threads must be 0 to 64"),
        ("{sets}/identity", -1, "threads must be 0 to 64"),
        ("no-such-set", None, "no model set 'no-such-set' in "),
        ("", None, "models is empty"),
    ],
)
def test_open_errors(test_models, models, threads, message):
    sets = str(test_models("identity").parent)
    with pytest.raises(ombrelt.Error) as error:
        ombrelt.Separator(models.format(sets=sets), threads=threads)
    assert str(error.value).startswith(message.format(sets=sets))


def test_separators_of_one_set_and_threads_share_its_models(test_models, tmp_path):
    folder = test_models("stem_gains")
    os.symlink(folder, tmp_path / "same-set")
    samples = noise(3 * 44100, 2)
    with ombrelt.Separator(folder) as first, ombrelt.Separator(tmp_path / "same-set") as second, \
            ombrelt.Separator(folder, threads=1) as own:
        assert first._models_handle is not None
        assert second._models_handle == first._models_handle
        assert own._models_handle != first._models_handle
        alone = first.separate_array(samples, 44100, progress=False)
        # At the same time on two threads, then the second alone once the
        # first has closed.
        together = {}
        worker = threading.Thread(
            target=lambda: together.update(first=first.separate_array(samples, 44100, progress=False)))
        worker.start()
        together["second"] = second.separate_array(samples, 44100, progress=False)
        worker.join()
        first.close()
        assert first._models_handle is None
        together["after"] = second.separate_array(samples, 44100, progress=False)
    assert set(together) == {"first", "second", "after"}
    for stems in together.values():
        assert list(stems) == ALL
        for stem in ALL:
            np.testing.assert_array_equal(stems[stem], alone[stem])


def test_model_sets_by_name(test_models, build_dir, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    mine = tmp_path / "tavrin-ombrelt" / "models" / "mine"
    shutil.copytree(test_models("zero"), mine)
    monkeypatch.chdir(tmp_path)  # a name, not a directory here
    with ombrelt.Separator("mine") as separator:
        assert separator.model_dir == mine
    with ombrelt.Separator() as separator:
        assert separator.model_dir == build_dir / "models"


def test_set_names_that_find_no_set_and_a_set_without_a_model(test_models, build_dir, media_dir, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    sets = tmp_path / "tavrin-ombrelt" / "models"
    shutil.copytree(test_models("missing_bass"), sets / "mine")
    (sets / "umxhq" / ".download").mkdir(parents=True)  # a download that stopped
    (sets / "stopped" / ".download").mkdir(parents=True)  # not one scripts/get-models.sh gets
    monkeypatch.chdir(tmp_path)
    places = f"{sets}/{{name}} or {build_dir}/models/{{name}}"
    # name | the message
    cases = [
        ("umxhq", f"model set 'umxhq' in {sets}/umxhq is incomplete: run scripts/get-models.sh umxhq again"),
        ("stopped", f"model set 'stopped' in {sets}/stopped is incomplete: "
         "it holds no model yet, only an unfinished download"),
        ("umxl", f"no model set 'umxl' in {places}; the sets there are: mine; "
         "get it with 'scripts/get-models.sh umxl' from the tavrin-ombrelt sources"),
        ("nosuch", f"no model set 'nosuch' in {places}; the sets there are: mine; "
         "scripts/get-models.sh from the tavrin-ombrelt sources gets umxhq, umxl, htdemucs, htdemucs_ft, htdemucs_6s, scnet or scnet_large"),
    ]
    for name, message in cases:
        with pytest.raises(ombrelt.Error) as error:
            ombrelt.Separator(name)
        assert str(error.value) == message.format(name=name)
    # A set without one model serves the stems that do not need it.
    with ombrelt.Separator("mine") as separator:
        song = media_dir / "stereo_44k_2s.wav"
        assert separator.separate(song, tmp_path / "out", stems="vocals", progress=False)["vocals"]
        with pytest.raises(ombrelt.Error) as error:
            separator.separate_array(noise(44100, 2), 44100, stems=["vocals", "bass"])
        assert str(error.value) == f"model folder {sets}/mine lacks umxl_bass.onnx, needed for bass"


# ---- separate to files -------------------------------------------------------


@pytest.mark.parametrize(
    "stems, written",
    [
        (None, ALL),
        ("vocals", ["vocals"]),
        ("instrumental", ["instrumental"]),
        (["other", "bass", "drums"], ["other", "bass", "drums"]),
        (["bass", "instrumental"], ["bass", "instrumental"]),
        # the strings the command's --stems takes
        ("all", ALL),
        ("vocals,instrumental", ["vocals", "instrumental"]),
        (" drums , vocals,", ["vocals", "drums"]),
        ("bass,all", ALL),
        (["all"], ALL),
    ],
)
def test_separate_writes_the_stems_asked_for(identity, song, tmp_path, stems, written):
    out = tmp_path / "stems"
    result = identity.separate(song, out, stems=stems, progress=False)
    assert [k for k in result if k in ALL] == written
    assert sorted(os.listdir(out)) == sorted(f"song_{s}.wav" for s in written)
    for stem in written:
        samples, rate = read_wav(Path(result[stem]))
        assert rate == 44100 and samples.shape == (88200, 2)
    assert result["duration_s"] == pytest.approx(2.0)
    assert (result["format"], result["sum_to_mix"], result["wiener"]) == ("wav16", False, False)


def test_names_that_are_not_utf8_come_back_as_the_real_paths(identity, song, tmp_path):
    # Python gives such a name as a str with surrogates; the library's
    # result, UTF-8 text, has U+FFFD where the name has its byte, and names
    # no file. What Python returns is the path of the file itself.
    root = os.fsencode(tmp_path)
    name = os.fsdecode(root + b"/caf\xe9.wav")
    song.rename(name)
    out = os.fsdecode(root + b"/out\xff/\xe9t\xe9")
    result = identity.separate(name, out, stems="vocals,drums", format="flac", progress=False)
    assert result["vocals"] == os.fsdecode(root + b"/out\xff/\xe9t\xe9/caf\xe9_vocals.flac")
    assert sorted(os.listdir(os.fsencode(out))) == [b"caf\xe9_drums.flac", b"caf\xe9_vocals.flac"]
    named = identity.separate(name, os.fsencode(out), stems="bass", base_name=os.fsdecode(b"\xfe"), progress=False)
    assert named["bass"] == os.fsdecode(root + b"/out\xff/\xe9t\xe9/\xfe_bass.wav")
    muted = identity.mute(name, os.fsdecode(root + b"/karaoke\xff.wav"), keep_stems=True, progress=False)
    assert muted["path"] == os.fsdecode(root + b"/karaoke\xff.wav")
    assert muted["bass"] == os.fsdecode(root + b"/karaoke\xff_bass.wav")
    paths = [result["vocals"], result["drums"], named["bass"], *(muted[k] for k in ("path", "other", "bass", "drums"))]
    assert all(os.path.isfile(path) for path in paths), paths


@pytest.mark.parametrize(
    "name, reported, extension",
    [
        ("wav16", "wav16", ".wav"),
        ("wav24", "wav24", ".wav"),
        ("wav32f", "wav32f", ".wav"),
        ("flac", "flac16", ".flac"),
        ("flac24", "flac24", ".flac"),
    ],
)
def test_formats(identity, song, tmp_path, name, reported, extension):
    result = identity.separate(song, tmp_path / "out", stems="drums", format=name, base_name="x", progress=False)
    assert result["format"] == reported
    assert result["drums"] == str(tmp_path / "out" / f"x_drums{extension}")
    assert ombrelt.probe(result["drums"])["sample_rate"] == 44100


def test_modes_reach_the_library(identity, song, tmp_path):
    result = identity.separate(song, tmp_path / "out", sum_to_mix=True, wiener=True, progress=False)
    assert (result["sum_to_mix"], result["wiener"]) == (True, True)


@pytest.mark.parametrize("call", ["separate", "mute", "separate_array"])
@pytest.mark.parametrize("overlap", [-1, 5, 2.0, True, "2", None])
def test_an_overlap_that_is_not_0_to_4_is_a_value_error(identity, song, tmp_path, call, overlap):
    out = tmp_path / "out"
    with pytest.raises(ValueError) as error:
        if call == "separate":
            identity.separate(song, out, overlap=overlap, progress=False)
        elif call == "mute":
            identity.mute(song, out / "karaoke.wav", overlap=overlap, progress=False)
        else:
            identity.separate_array(noise(4410, 2), 44100, overlap=overlap, progress=False)
    assert str(error.value) == f"overlap must be 0 to 4, not {overlap!r}"
    assert not out.exists()


def test_a_family_without_overlap_refuses_it_and_takes_0(identity, test_models, song, tmp_path):
    assert "overlap" not in ombrelt.models(test_models("identity"))["modes"]
    with pytest.raises(ombrelt.Error) as error:
        identity.separate(song, tmp_path / "out", overlap=2, progress=False)
    assert str(error.value) == "umx models do not support overlap"
    # Each call sets its own: the refused one is not kept.
    assert identity.separate(song, tmp_path / "out", stems="bass", progress=False)["bass"]
    assert identity.separate(song, tmp_path / "out", stems="bass", overlap=0, progress=False)["bass"]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"stems": "guitar"}, "unknown stem 'guitar'; choose vocals, other, bass, drums, instrumental or all"),
        ({"stems": "vocals,Drums"}, "unknown stem 'Drums'; choose vocals, other, bass, drums, instrumental or all"),
        ({"stems": []}, "no stems asked for; choose among vocals, other, bass, drums, instrumental or all"),
        ({"stems": " , "}, "no stems asked for; choose among vocals, other, bass, drums, instrumental or all"),
        ({"format": "mp3"}, "unknown format 'mp3'; choose wav16, wav24, wav32f, flac or flac24"),
        ({"out_dir": ""}, "out_dir is empty"),
        ({"path": "missing.wav"}, "cannot open missing.wav: No such file or directory"),
    ],
)
def test_separate_errors(identity, song, tmp_path, kwargs, message):
    arguments = {"path": song, "out_dir": tmp_path / "out", "progress": False, **kwargs}
    with pytest.raises(ombrelt.Error) as error:
        identity.separate(**arguments)
    assert str(error.value) == message
    assert not (tmp_path / "out").exists()


def test_an_output_that_cannot_be_written_says_why(identity, song, tmp_path):
    (tmp_path / "song.mp3").write_text("not a folder")
    with pytest.raises(ombrelt.Error) as error:
        identity.separate(song, tmp_path / "song.mp3", progress=False)
    assert str(error.value) == f"cannot write into {tmp_path / 'song.mp3'}: Not a directory"


@pytest.mark.parametrize("call", ["separate", "mute"])
@pytest.mark.parametrize(
    "there, out, fails, left",
    [
        ([], "new/sub", False, ["new", "new/sub"]),
        (["old"], "old/new/sub", True, ["old"]),
        ([], "new/sub", True, []),
    ],
    ids=["written", "failed under a folder that was there", "failed"],
)
def test_missing_output_folders_are_made_and_go_again_after_a_failure(
    test_models, song, tmp_path, call, there, out, fails, left
):
    for folder in there:
        (tmp_path / folder).mkdir()
    models = test_models("fails_on_signal" if fails else "identity")
    with ombrelt.Separator(models) as separator:
        if call == "separate":
            run = lambda: separator.separate(song, tmp_path / out, stems="vocals", progress=False)  # noqa: E731
        else:
            run = lambda: separator.mute(song, tmp_path / out / "karaoke.wav", progress=False)  # noqa: E731
        if fails:
            with pytest.raises(ombrelt.Error):
                run()
        else:
            written = run()
            assert os.path.isfile(written["vocals" if call == "separate" else "path"])
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_dir()) == left


def test_a_folder_that_cannot_be_made_is_named_with_its_reason(identity, song, tmp_path):
    (tmp_path / "file").write_text("in the way")
    for call in (
        lambda: identity.separate(song, tmp_path / "file" / "sub" / "deeper", progress=False),
        lambda: identity.mute(song, tmp_path / "file" / "sub" / "karaoke.wav", progress=False),
    ):
        with pytest.raises(ombrelt.Error) as error:
            call()
        assert str(error.value) == f"cannot make folder {tmp_path / 'file' / 'sub'}: Not a directory"


def test_a_failing_model_leaves_nothing(test_models, song, tmp_path):
    with ombrelt.Separator(test_models("fails_on_signal")) as separator:
        with pytest.raises(ombrelt.Error) as error:
            separator.separate(song, tmp_path / "out", progress=False)
        assert str(error.value).startswith("OrtRun: ")
        with pytest.raises(ombrelt.Error):
            separator.separate_array(noise(44100, 2), 44100, progress=False)
    assert not (tmp_path / "out").exists()


# ---- arrays ------------------------------------------------------------------


@pytest.mark.parametrize("rate, channels", [(44100, 2), (48000, 1), (22050, 3)])
def test_arrays_equal_files(identity, tmp_path, rate, channels):
    samples = noise(rate * 3, channels)
    path = tmp_path / "in.wav"
    write_float_wav(path, samples, rate)
    files = identity.separate(path, tmp_path / "out", format="wav32f", progress=False)
    arrays = identity.separate_array(samples, rate, progress=False)
    assert list(arrays) == ALL
    for stem in ALL:
        from_file, file_rate = read_wav(Path(files[stem]))
        assert file_rate == ombrelt.STEM_RATE
        assert arrays[stem].dtype == np.float32 and arrays[stem].shape[1] == 2
        np.testing.assert_array_equal(arrays[stem], from_file)


def test_arrays_of_other_shapes_and_types(identity, test_models):
    mono = noise(44100, 1)
    flat = identity.separate_array(mono[:, 0].astype(np.float64), 44100, stems="vocals", progress=False)
    as_column = identity.separate_array(mono, 44100, stems="vocals", progress=False)
    assert list(flat) == ["vocals"]
    np.testing.assert_array_equal(flat["vocals"], as_column["vocals"])
    strided = noise(88200, 2)[::2]  # not contiguous
    assert identity.separate_array(strided, 22050, stems="bass", progress=False)["bass"].shape[1] == 2
    with ombrelt.Separator(test_models("zero")) as zero:
        silent = zero.separate_array(noise(44100, 2), 44100, progress=False)
        assert all(not np.any(stem) for stem in silent.values())


@pytest.mark.parametrize(
    "samples, rate, message",
    [
        (np.zeros((4, 4, 2), np.float32), 44100, "samples must be (frames, channels); got shape (4, 4, 2)"),
        (np.zeros((2, 88200), np.float32), 44100, "samples must be (frames, channels); got shape (2, 88200) \u2014 channels first? pass samples.T"),
        (np.zeros((44100, 65), np.float32), 44100, "samples must be (frames, channels) with 1 to 64 channels; got shape (44100, 65)"),
        (np.zeros((44100, 0), np.float32), 44100, "samples must be (frames, channels) with 1 to 64 channels; got shape (44100, 0)"),
        (np.zeros((44100, 2), np.int16), 44100, "samples must be floating point, not int16"),
        (np.zeros((4409, 2), np.float32), 44100, "audio too short (4409 samples; at least 4410 are needed)"),
        (np.zeros((44100, 2), np.float32), 999, None),
    ],
)
def test_array_errors(identity, samples, rate, message):
    with pytest.raises(ombrelt.Error) as error:
        identity.separate_array(samples, rate, progress=False)
    if message is not None:
        assert str(error.value) == message


# ---- mute --------------------------------------------------------------------


@pytest.mark.parametrize(
    "mode, keep_stems, out_name, files",
    [
        ("vocal", False, "karaoke.flac", ["karaoke.flac"]),
        ("vocal", True, "karaoke.wav", ["karaoke.wav", "karaoke_bass.wav", "karaoke_drums.wav", "karaoke_other.wav"]),
        ("instrumental", False, "a cappella.wav", ["a cappella.wav"]),
    ],
)
def test_mute(identity, song, tmp_path, mode, keep_stems, out_name, files):
    out = tmp_path / "new" / out_name
    result = identity.mute(song, out, mode=mode, keep_stems=keep_stems, progress=False)
    assert (result["path"], result["mode"]) == (str(out), mode)
    assert sorted(os.listdir(out.parent)) == sorted(files)
    assert "instrumental" not in result and "vocals" not in result


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"mode": "karaoke"}, "unknown mode 'karaoke'; choose vocal or instrumental"),
        ({"out_path": "out.mp3"}, "cannot write 'out.mp3': out_path must end in .wav or .flac"),
        ({"format": "flac24"}, "format flac24 writes .flac files, not out.wav"),
        ({"format": "wav"}, "unknown format 'wav'; choose wav16, wav24, wav32f, flac or flac24"),
        ({"mode": "instrumental", "keep_stems": True}, "keep_stems goes with mode vocal"),
    ],
)
def test_mute_errors(identity, song, tmp_path, monkeypatch, kwargs, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ombrelt.Error) as error:
        identity.mute(**{"path": song, "out_path": "out.wav", "progress": False, **kwargs})
    assert str(error.value) == message


# ---- input the library mends --------------------------------------------------


@pytest.mark.parametrize("call", ["separate", "mute", "separate_array"])
def test_non_finite_samples_are_taken_as_silence_with_a_warning(identity, tmp_path, call):
    # Quiet enough that the identity set's instrumental mix (three times the
    # song, which mute writes) stays within full scale.
    samples = noise(44100, 2) / 4
    samples[1000, 0] = np.nan
    samples[2000, 1] = np.inf
    samples[3000] = [-np.inf, 3e38]  # beyond what the transforms can carry
    path = tmp_path / "bad.wav"
    write_float_wav(path, samples, 44100)
    calls = {
        "separate": lambda: identity.separate(path, tmp_path / "out", stems="vocals", progress=False),
        "mute": lambda: identity.mute(path, tmp_path / "karaoke.wav", progress=False),
        "separate_array": lambda: identity.separate_array(samples, 44100, stems="vocals", progress=False),
    }
    with pytest.warns(ombrelt.InputWarning) as caught:
        calls[call]()
    assert [str(w.message) for w in caught] == ["3 non-finite or over-range input samples (NaN, infinity or beyond ±1e12) were taken as silence"]
    assert caught[0].filename == __file__  # the caller's line, not the package's
    samples[[1000, 2000, 3000]] = 0
    write_float_wav(path, samples, 44100)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        calls[call]()


@pytest.mark.parametrize("format, bits", [("wav16", 16), ("flac24", 24), ("wav32f", None)])
def test_clipped_stems_are_output_warnings(test_models, tmp_path, format, bits):
    # stem_gains: the vocals are the song, the instrumental mix nine times it.
    t = np.arange(44100) / 44100
    song = np.repeat(0.3 * np.sin(2 * np.pi * 440 * t)[:, None], 2, axis=1).astype(np.float32)
    path = tmp_path / "loud.wav"
    write_float_wav(path, song, 44100)
    with ombrelt.Separator(test_models("stem_gains")) as gains, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = gains.separate(path, tmp_path / "out", stems=["vocals", "instrumental"],
                                format=format, progress=False)
    if bits is None:  # float keeps every sample
        assert caught == [] and "warnings" not in result
        return
    clipped = rf"instrumental: \d+ samples exceeded full scale and were clipped \({bits}-bit; left and right counted separately\)"
    assert [w.category for w in caught] == [ombrelt.OutputWarning]
    assert re.fullmatch(clipped, str(caught[0].message)) and result["warnings"] == [str(caught[0].message)]
    assert caught[0].filename == __file__
    assert not issubclass(ombrelt.OutputWarning, ombrelt.InputWarning)


# ---- outputs that are the input -----------------------------------------------


def _hard_link(root: Path) -> None:
    os.link(root / "dir" / "song.wav", root / "dir" / "link.wav")


def _alias(root: Path) -> None:
    os.symlink("dir", root / "alias")


@pytest.mark.parametrize(
    "prepare, call, output",
    [
        (None, ("mute", "dir/song.wav"), "dir/song.wav"),
        (None, ("separate", "dir/song_vocals.wav"), "dir/song_vocals.wav"),
        (_hard_link, ("mute", "dir/link.wav"), "dir/link.wav"),
        (_alias, ("mute", "alias/song.wav"), "alias/song.wav"),
        (None, ("mute", "dir/../dir/song.wav"), "dir/../dir/song.wav"),
        (None, ("mute", "dir/karaoke.wav"), None),
    ],
    ids=["onto itself", "a stem onto it", "a hard link", "a linked folder", "dir/../dir", "beside it"],
)
def test_an_output_that_is_the_input_is_refused(identity, media_dir, tmp_path, prepare, call, output):
    (tmp_path / "dir").mkdir()
    song = tmp_path / "dir" / "song.wav"
    shutil.copy(media_dir / "stereo_44k_2s.wav", song)
    if prepare:
        prepare(tmp_path)
    kind, target = call
    if kind == "separate":  # a song named like the stem it would have
        song = song.rename(tmp_path / target)
    before = song.read_bytes()
    listing = sorted(os.listdir(tmp_path / "dir"))

    def run():
        if kind == "mute":
            return identity.mute(song, tmp_path / target, progress=False)
        return identity.separate(song, tmp_path / "dir", stems="vocals", base_name="song", progress=False)

    if output is None:
        assert run()["path"] == str(tmp_path / target)
    else:
        with pytest.raises(ombrelt.Error) as error:
            run()
        assert str(error.value) == f"output {tmp_path / output} would overwrite the input {song}"
        assert sorted(os.listdir(tmp_path / "dir")) == listing
    assert song.read_bytes() == before


# ---- progress and cancelling ---------------------------------------------------


def run_on(separator, kind, song, out_dir, progress):
    if kind == "file":
        return separator.separate(song, out_dir, progress=progress)
    samples, rate = read_wav(song)
    return separator.separate_array(samples, rate, progress=progress)


def test_progress_reports_rise_to_one(identity, long_song, tmp_path):
    seen = []
    identity.separate(long_song, tmp_path / "out", progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == 1.0 and len(seen) == 7


@pytest.mark.parametrize("kind", ["file", "array"])
def test_cancel_from_another_thread(identity, long_song, tmp_path, kind):
    reported, cancelled = threading.Event(), threading.Event()

    def progress(fraction):
        reported.set()
        cancelled.wait(10)  # the cancel lands while this call still runs

    def canceller():
        reported.wait(10)
        identity.cancel()
        cancelled.set()

    thread = threading.Thread(target=canceller)
    thread.start()
    with pytest.raises(ombrelt.Cancelled) as error:
        run_on(identity, kind, long_song, tmp_path / "out", progress)
    thread.join()
    assert str(error.value) == "cancelled"
    assert not (tmp_path / "out").exists()
    # The separator goes on, and the cancel is not remembered.
    assert run_on(identity, kind, long_song, tmp_path / "out", False)


class Stop(Exception):
    pass


def stop(fraction):
    raise Stop


def kill_with_sigint(fraction):
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(0.05)  # the handler runs at the next chance Python gets


@pytest.mark.parametrize(
    "progress, raised",
    [
        (lambda fraction: fraction > 0.3, ombrelt.Cancelled),  # a true return cancels
        (stop, Stop),  # the callable's own exception comes through
        (kill_with_sigint, KeyboardInterrupt),  # Ctrl-C in the main thread
    ],
)
@pytest.mark.parametrize("kind", ["file", "array"])
def test_a_call_stopped_by_its_progress_leaves_nothing(identity, long_song, tmp_path, kind, progress, raised):
    with pytest.raises(raised):
        run_on(identity, kind, long_song, tmp_path / "out", progress)
    assert not (tmp_path / "out").exists()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


@pytest.mark.parametrize("second_call", ["separate", "probe"])
def test_one_call_at_a_time(identity, song, tmp_path, second_call):
    def again(fraction):
        if second_call == "probe":
            identity.probe(song)
        else:
            identity.separate(song, tmp_path / "inner", progress=False)

    with pytest.raises(ombrelt.Error) as error:
        identity.separate(song, tmp_path / "outer", progress=again)
    assert str(error.value).startswith("separator is busy")
    assert not (tmp_path / "outer").exists() and not (tmp_path / "inner").exists()


def test_a_closed_separator(test_models, song, tmp_path):
    separator = ombrelt.Separator(test_models("identity"))
    separator.close()
    separator.close()
    separator.cancel()
    with pytest.raises(ombrelt.Error, match="^separator is closed$"):
        separator.separate(song, tmp_path / "out")


# ---- in a process of its own -----------------------------------------------------

CTRL_C_SCRIPT = """
import sys, time, ombrelt
started = False
def progress(fraction):
    global started
    if not started:
        print("started", flush=True)
        started = True
    time.sleep(0.2)
with ombrelt.Separator(sys.argv[1]) as separator:
    separator.separate(sys.argv[2], sys.argv[3], progress=progress)
"""


def test_ctrl_c_cancels_and_leaves_no_files(test_models, long_song, tmp_path):
    out = tmp_path / "out"
    child = subprocess.Popen(
        [sys.executable, "-c", CTRL_C_SCRIPT, str(test_models("identity")), str(long_song), str(out)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    assert child.stdout.readline() == "started\n"
    child.send_signal(signal.SIGINT)
    _, stderr = child.communicate(timeout=60)
    # Python ends on an uncaught KeyboardInterrupt by dying of SIGINT itself.
    assert child.returncode == -signal.SIGINT and stderr.rstrip().endswith("KeyboardInterrupt"), stderr
    assert not out.exists()


def test_a_missing_library_is_named(tmp_path):
    env = dict(os.environ, OMBRELT_LIBRARY=str(tmp_path / "nowhere"))
    child = subprocess.run(
        [sys.executable, "-c", "import ombrelt; ombrelt.version()"], env=env, capture_output=True, text=True
    )
    assert child.returncode == 1
    assert f"cannot load the tavrin-ombrelt session library; tried {tmp_path / 'nowhere'} (missing)" in child.stderr
