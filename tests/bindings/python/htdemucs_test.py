"""The ombrelt package and ombrelt.batch with htdemucs sets (random networks
of the reduced configuration, one-second windows): the family a set
reports, stems in files and in memory, the modes the family refuses, a
cancelled call, and a batch over a folder."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import ombrelt
from batch_fixtures import temporaries, wav_frames, write_songs
from wav_files import read_wav, write_float_wav

ALL = ["vocals", "other", "bass", "drums", "instrumental"]
SETS = ["htdemucs-reduced", "htdemucs-reduced-bag"]


def music(frames: int, seed: int = 1) -> np.ndarray:
    """(frames, 2): two tones apart in the channels and a little noise."""
    t = np.arange(frames) / 44100
    rng = np.random.default_rng(seed)
    left = 0.4 * np.sin(2 * np.pi * 220 * t) + 0.05 * rng.standard_normal(frames)
    right = 0.3 * np.sin(2 * np.pi * 330 * t) + 0.05 * rng.standard_normal(frames)
    return np.stack([left, right], axis=1).astype(np.float32)


UMX_STEMS = ["vocals", "other", "bass", "drums"]
HTDEMUCS_STEMS = ["drums", "bass", "other", "vocals"]


@pytest.mark.parametrize(
    "name, family, stems, modes",
    [("identity", "umx", UMX_STEMS, ["sum_to_mix", "wiener"]),
     ("htdemucs-reduced", "htdemucs", HTDEMUCS_STEMS, []),
     ("htdemucs-reduced-bag", "htdemucs", HTDEMUCS_STEMS, [])],
)
def test_a_set_reports_its_family(test_models, tmp_path, monkeypatch, name, family, stems, modes):
    directory = test_models(name)
    described = ombrelt.models(directory)
    # Its stems in the set's own order, and the outputs they make.
    assert described == {"family": family, "stems": stems, "outputs": stems + ["instrumental"],
                         "modes": modes, "sample_rate": 44100, "channels": 2,
                         "dir": str(directory)}
    # By name, as a fetched set is found.
    sets = tmp_path / "data" / "tavrin-ombrelt" / "models"
    sets.mkdir(parents=True)
    os.symlink(directory, sets / "fetched")
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    assert ombrelt.models("fetched")["family"] == family
    with ombrelt.Separator("fetched") as separator:
        assert separator.models["family"] == family


def test_a_folder_without_a_set_is_named(tmp_path):
    with pytest.raises(ombrelt.Error) as error:
        ombrelt.models(tmp_path)
    assert str(tmp_path) in str(error.value) and "holds no stem model" in str(error.value)


@pytest.mark.parametrize("name", SETS)
def test_files_and_arrays_hold_the_same_stems(test_models, tmp_path, name):
    # Three windows and a short last one, at a rate the library converts.
    samples = music(2 * 48000 + 777)
    path = tmp_path / "in.wav"
    write_float_wav(path, samples, 48000)
    with ombrelt.Separator(test_models(name)) as separator:
        files = separator.separate(path, tmp_path / "out", format="wav32f", progress=False)
        arrays = separator.separate_array(samples, 48000, progress=False)
        vocals = separator.separate_array(samples, 48000, stems="vocals", progress=False)
    assert sorted(os.listdir(tmp_path / "out")) == sorted(f"in_{stem}.wav" for stem in ALL)
    # In the set's order of outputs, as its files are listed.
    assert list(arrays) == ombrelt.models(test_models(name))["outputs"] and sorted(arrays) == sorted(ALL)
    for stem in ALL:
        from_file, rate = read_wav(Path(files[stem]))
        assert rate == ombrelt.STEM_RATE
        np.testing.assert_array_equal(arrays[stem], from_file)
    # A stem alone is the stem of the whole run, a bag's included.
    np.testing.assert_array_equal(vocals["vocals"], arrays["vocals"])
    assert np.any(arrays["vocals"]) and not np.array_equal(arrays["vocals"], arrays["drums"])
    np.testing.assert_allclose(arrays["instrumental"], arrays["other"] + arrays["bass"] + arrays["drums"],
                               atol=1e-5)


@pytest.mark.parametrize("call", ["separate", "mute", "separate_array"])
@pytest.mark.parametrize("mode, value", [("sum_to_mix", True), ("wiener", True), ("overlap", 2)])
def test_the_modes_that_share_the_song_out_are_refused(test_models, media_dir, tmp_path, call, mode, value):
    out = tmp_path / "out"
    with ombrelt.Separator(test_models("htdemucs-reduced")) as separator, pytest.raises(ombrelt.Error) as error:
        if call == "separate":
            separator.separate(media_dir / "stereo_44k_2s.wav", out, progress=False, **{mode: value})
        elif call == "mute":
            separator.mute(media_dir / "stereo_44k_2s.wav", out / "karaoke.wav", progress=False, **{mode: value})
        else:
            separator.separate_array(music(44100), 44100, progress=False, **{mode: value})
    assert str(error.value) == f"htdemucs models do not support {mode}"
    assert not out.exists() or not any(out.iterdir())


def test_a_call_stopped_half_way_leaves_nothing(test_models, media_dir, tmp_path):
    seen = []

    def stop(fraction):
        seen.append(fraction)
        return fraction > 0.3

    with ombrelt.Separator(test_models("htdemucs-reduced")) as separator:
        with pytest.raises(ombrelt.Cancelled):
            separator.separate(media_dir / "stereo_44k_10s.wav", tmp_path, progress=stop)
        assert 0.3 < seen[-1] < 1.0
        assert os.listdir(tmp_path) == []
        # The separator is still usable.
        assert list(separator.separate_array(music(30000), 44100, stems="bass", progress=False)) == ["bass"]


def test_the_batch_command_over_a_folder(test_models, tmp_path):
    songs, out = tmp_path / "songs", tmp_path / "out"
    write_songs(songs, ["a.wav", "sub/b.wav"], seconds=2.0)
    package = Path(ombrelt.__file__).resolve().parents[1]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package), os.environ.get("PYTHONPATH", "")]))
    command = [sys.executable, "-m", "ombrelt.batch", str(songs), str(out),
               "--models", str(test_models("htdemucs-reduced-bag")), "-q", "--workers", "2"]

    # Refused once, as a usage error, before any worker loads the models.
    for flags, mode in ((["--sum-to-mix"], "sum_to_mix"), (["--sum-to-mix", "--wiener"], "wiener"),
                        (["--overlap", "2"], "overlap")):
        refused = subprocess.run(command + flags, env=env, capture_output=True, text=True, timeout=300)
        assert refused.returncode == 2, refused.stderr
        assert refused.stderr.count(f"htdemucs models do not support {mode}") == 1, refused.stderr
        assert refused.stdout == "" and not out.exists()

    done = subprocess.run(command + ["--stems", "vocals,instrumental"], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == "files done              2", done.stdout
    for stem_path in (out / "a_vocals.wav", out / "a_instrumental.wav", out / "sub" / "b_vocals.wav",
                      out / "sub" / "b_instrumental.wav"):
        assert wav_frames(str(stem_path)) == 2 * 44100
    assert not (out / "a_drums.wav").exists()
    assert temporaries(out) == []
