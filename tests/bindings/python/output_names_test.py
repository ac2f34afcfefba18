"""The files the ombrelt command and Python write for a stem list are those
the library names (ombrelt_session_output_paths): one table drives all three."""

from __future__ import annotations

import os
import subprocess
from typing import Optional

import numpy as np
import pytest

import ombrelt
from ombrelt._names import output_paths

SIX = "htdemucs-gains-6s"  # drums, bass, other, vocals, guitar, piano: a known gain each
SIX_GAINS = {"drums": 0.5, "bass": 0.25, "other": 0.125, "vocals": 2.0, "guitar": -0.5, "piano": 1.5}


def _named_by_library(models: str, stems: Optional[str], format: str) -> set:
    planned = output_paths(b"music/song.wav", stems, format, b"out", None, os.fsencode(models))
    return {os.path.basename(entry["path"]) for entry in planned["files"]}


# set | --stems (None: no -s) | --format | how many files
CASES = [
    ("identity", "vocals", "wav16", 1),
    ("identity", "vocals,instrumental", "flac", 2),
    ("identity", "bass, drums", "wav32f", 2),
    ("identity", "all", "flac24", 5),
    ("identity", None, "wav16", 5),
    (SIX, None, "wav16", 7),
    (SIX, "guitar", "flac", 1),
    (SIX, "vocals,piano,instrumental", "wav24", 3),
    # Several sets: their outputs together, matched by name.
    ("identity+htdemucs-pair", None, "wav16", 6),
    (f"identity:2+{SIX}", "guitar,vocals", "flac", 2),
]


def _models_path(test_models, models: str) -> str:
    """The test sets that ``models`` names ("a", "a+b", "a:2+b"), as folders."""
    parts = []
    for part in models.split("+"):
        name, _, weight = part.partition(":")
        parts.append(str(test_models(name)) + (f":{weight}" if weight else ""))
    return "+".join(parts)


@pytest.mark.parametrize("models, stems, format, count", CASES)
def test_command_and_python_write_the_files_the_library_names(
    build_dir, test_models, media_dir, tmp_path, models, stems, format, count
):
    song = tmp_path / "song.wav"
    song.write_bytes((media_dir / "stereo_44k_2s.wav").read_bytes())
    models = _models_path(test_models, models)
    named = _named_by_library(models, stems, format)
    assert len(named) == count
    command = [str(build_dir / "cli" / "ombrelt"), "separate", "-m", models, "--format", format]
    command += ["-s", stems] if stems is not None else []
    subprocess.run(command + ["-o", str(tmp_path / "cli"), str(song)], check=True, capture_output=True)
    with ombrelt.Separator(models) as separator:
        result = separator.separate(song, tmp_path / "python", stems=stems, format=format, progress=False)
        outputs = separator.models["outputs"]
    assert set(os.listdir(tmp_path / "cli")) == named
    assert set(os.listdir(tmp_path / "python")) == named
    assert {os.path.basename(result[output]) for output in outputs if output in result} == named


@pytest.mark.parametrize("models", ["identity", SIX])
def test_both_hosts_refuse_a_stem_the_set_lacks_in_the_library_s_words(build_dir, test_models, media_dir, tmp_path, models):
    song = tmp_path / "song.wav"
    song.write_bytes((media_dir / "stereo_44k_2s.wav").read_bytes())
    models = str(test_models(models))
    with pytest.raises(ombrelt.Error) as planned:
        _named_by_library(models, "vocals,banjo", "wav16")
    message = str(planned.value)
    assert message.startswith("unknown stem 'banjo'; the set has ")
    command = [str(build_dir / "cli" / "ombrelt"), "separate", "-m", models, "-s", "vocals,banjo"]
    ran = subprocess.run(command + ["-o", str(tmp_path / "cli"), str(song)], capture_output=True, text=True)
    assert (ran.returncode, ran.stderr) == (2, f"ombrelt: {message} (see 'ombrelt separate --help')\n")
    with ombrelt.Separator(models) as separator, pytest.raises(ombrelt.Error) as refused:
        separator.separate(song, tmp_path / "python", stems="vocals,banjo", progress=False)
    assert str(refused.value) == message
    assert not (tmp_path / "cli").exists() and not (tmp_path / "python").exists()


def test_arrays_of_a_six_stem_set_come_by_name_and_the_instrumental_sums_the_five(test_models):
    # The stand-in's stems are the input times a gain each (but for the
    # family's normalisation of the mean, a few 1e-5): any stem taken for
    # another, or a stem missing from the instrumental, shows.
    rng = np.random.default_rng(6)
    samples = (0.1 * rng.standard_normal((20000, 2))).astype(np.float32)
    with ombrelt.Separator(test_models(SIX)) as separator:
        every = separator.separate_array(samples, 44100, progress=False)
        some = separator.separate_array(samples, 44100, stems="piano, guitar", progress=False)
    assert list(every) == [*SIX_GAINS, "instrumental"]
    assert list(some) == ["guitar", "piano"]
    for stem, gain in SIX_GAINS.items():
        np.testing.assert_allclose(every[stem], gain * samples, atol=1e-4)
    for stem in some:
        np.testing.assert_array_equal(some[stem], every[stem])
    accompaniment = sum(gain for stem, gain in SIX_GAINS.items() if stem != "vocals")
    np.testing.assert_allclose(every["instrumental"], accompaniment * samples, atol=1e-4)
    np.testing.assert_allclose(
        every["instrumental"], sum(every[stem] for stem in SIX_GAINS if stem != "vocals"), rtol=1e-5, atol=1e-6
    )
