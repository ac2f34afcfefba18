"""The ombrelt package with an scnet stand-in set (a fixed gain per source on
short chunks): the family a set reports, its stems from arrays at every
overlap and from files, and a cancelled call."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np
import pytest

import ombrelt
from wav_files import read_wav, write_float_wav

ALL = ["vocals", "other", "bass", "drums", "instrumental"]
# The stand-in's gain per stem (instrumental: the sum of the other three).
GAINS = {"vocals": 0.0, "other": 0.25, "bass": 0.5, "drums": 1.0, "instrumental": 1.75}


def noise(frames: int) -> np.ndarray:
    rng = np.random.default_rng(frames)
    return (0.1 + 0.3 * rng.standard_normal((frames, 2))).astype(np.float32)


@pytest.mark.parametrize("overlap", [0, 1, 2, 3, 4])
def test_a_set_reports_its_family_and_scales_each_stem(test_models, overlap):
    directory = test_models("scnet-gains")
    described = ombrelt.models(directory)
    assert (described["family"], described["modes"]) == ("scnet", ["overlap"])
    samples = noise(3 * 44100 + 5)
    mean = float(np.mean(samples.astype(np.float64).mean(axis=1)))
    with ombrelt.Separator(directory) as separator:
        stems = separator.separate_array(samples, 44100, overlap=overlap, progress=False)
    # In the set's order of outputs, as its files are listed.
    assert list(stems) == ombrelt.models(directory)["outputs"] and sorted(stems) == sorted(ALL)
    for stem, gain in GAINS.items():
        # g * (x - m) + m per stem; the instrumental sums three of them.
        offset = 1.25 * mean if stem == "instrumental" else (1.0 - gain) * mean
        np.testing.assert_allclose(stems[stem], gain * samples + offset, atol=2e-5, err_msg=stem)


def test_files_hold_the_arrays_stems_and_a_stopped_call_leaves_nothing(test_models, tmp_path):
    samples = noise(2 * 48000 + 777)
    path = tmp_path / "in.wav"
    write_float_wav(path, samples, 48000)
    seen = []

    def stop(fraction):
        seen.append(fraction)
        return fraction > 0.3

    with ombrelt.Separator(test_models("scnet-gains")) as separator:
        files = separator.separate(path, tmp_path / "out", format="wav32f", progress=False)
        arrays = separator.separate_array(samples, 48000, progress=False)
        with pytest.raises(ombrelt.Cancelled):
            separator.separate(path, tmp_path / "stopped", progress=stop)
    for stem in ALL:
        from_file, _ = read_wav(Path(files[stem]))
        np.testing.assert_array_equal(arrays[stem], from_file)
    assert 0.3 < seen[-1] < 1.0
    assert not (tmp_path / "stopped").exists() or os.listdir(tmp_path / "stopped") == []
