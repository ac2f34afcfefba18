"""A set of 8-bit stem models (tools/umx/convert_checkpoint.py --int8 of the
small test checkpoint) through the ombrelt package: the library runs the
runtime's 8-bit contrib ops with its own session options, and the stems
follow those of the float set made from the same checkpoint."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import ombrelt

ROOT = Path(__file__).resolve().parents[3]
CONVERTER = ROOT / "tools" / "umx" / "convert_checkpoint.py"
CHECKPOINT = ROOT / "tests" / "data" / "umx" / "umx_h8_zip.pth"
STEMS = ["vocals", "other", "bass", "drums"]


def convert_set(folder: Path, *flags: str) -> None:
    folder.mkdir()
    for stem in STEMS:
        result = subprocess.run(
            [sys.executable, "-B", str(CONVERTER), *flags, str(CHECKPOINT),
             str(folder / f"umxl_{stem}.onnx")],
            capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr


@pytest.fixture(scope="module")
def sets(tmp_path_factory, library_dir):
    root = tmp_path_factory.mktemp("sets")
    convert_set(root / "float")
    convert_set(root / "int8", "--int8")
    return root


def snr_db(reference: np.ndarray, estimate: np.ndarray) -> float:
    error = np.sum((reference.astype(np.float64) - estimate) ** 2)
    return float(10 * np.log10(np.sum(reference.astype(np.float64) ** 2) / error))


def music_like(frames: int) -> np.ndarray:
    """Tones over a little noise, stereo, fixed seed."""
    t = np.arange(frames) / 44100.0
    rng = np.random.default_rng(3)
    tones = sum(0.2 * np.sin(2 * np.pi * f * t) for f in (110.0, 440.0, 1320.0))
    left = tones + 0.02 * rng.standard_normal(frames)
    right = 0.7 * tones + 0.02 * rng.standard_normal(frames)
    return np.stack([left, right], axis=1).astype(np.float32)


# Threads matter: the runtime's 8-bit LSTM splits its batch over them. (No
# Wiener filter: with one checkpoint for every stem it gives each a quarter
# of the mix, whatever the models say.)
@pytest.mark.parametrize("threads", [1, 2])
def test_int8_set_separates_like_the_float_set(sets, threads):
    song = music_like(3 * 44100)
    stems = {}
    for kind in ("float", "int8"):
        with ombrelt.Separator(sets / kind, threads=threads) as separator:
            assert separator.models["family"] == "umx"
            stems[kind] = separator.separate_array(song, 44100)
    assert set(stems["int8"]) == set(STEMS + ["instrumental"])
    for stem in STEMS:
        f, q = stems["float"][stem], stems["int8"][stem]
        assert q.shape == f.shape and np.all(np.isfinite(q))
        assert np.any(q != f), f"{stem}: the 8-bit set gave the float set's samples"
        # The model's own agreement is some 44 dB; a stem made with a wrong
        # model, a missing stem or scrambled weights falls far below this.
        assert snr_db(f, q) > 20, stem


def test_int8_set_by_name(sets, tmp_path, monkeypatch):
    # Installed as get-models.sh --int8 installs it: a set of its own, found
    # by its name.
    models = tmp_path / "data" / "tavrin-ombrelt" / "models"
    models.mkdir(parents=True)
    os.symlink(sets / "int8", models / "tiny-int8")
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    with ombrelt.Separator("tiny-int8") as separator:
        assert separator.model_dir == models / "tiny-int8"
        out = separator.separate_array(music_like(44100), 44100, stems=["vocals"])
    assert list(out) == ["vocals"] and np.all(np.isfinite(out["vocals"]))
