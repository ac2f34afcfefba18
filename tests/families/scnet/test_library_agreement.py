"""The library's SCNet stems, through the ombrelt command on converted sets,
against the NumPy reference of the whole procedure: songs under one window,
up to twice the border (not border-padded) and long ones (border-padded,
windows padded by reflection and by zeros), at overlaps 4, 3 and 2, odd
lengths; on the reduced configuration and, on a short window, the published
small one."""
import subprocess

import numpy as np
import pytest

from scnet_support import (command, kwargs_of, largest_difference, make_set,  # the path first
                           music_like, read_checkpoint, read_float_wav, write_float_wav)
import reference_stems  # noqa: E402

SOURCES = ("drums", "bass", "other", "vocals")
# Float32 rounding through the network and the transforms stays near 1e-6
# of the peak; a wrong window, fade or padding is off by far more.
GOAL = 1e-4
REDUCED_CHUNK = 9001
# The published small model at its full width on a short window, 8192
# samples (10 frames), that a song of the shortest length the library takes
# (0.1 s) does not fill.
FULL_CHUNK = 8192


def library_stems(set_dir, song, out, overlap):
    """The four stems and the instrumental, in that order."""
    args = [command(), "separate", "-m", str(set_dir), "-o", str(out), "--format", "wav32f",
            "-s", "all", str(song)]
    if overlap != 4:  # 4 is the family's default
        args += ["--overlap", str(overlap)]
    result = subprocess.run(args, capture_output=True, text=True, timeout=1200)
    assert result.returncode == 0, result.stderr
    return np.stack([read_float_wav(out / f"song_{s}.wav") for s in SOURCES + ("instrumental",)])


def agreement(checkpoint, set_dir, config, samples, work, overlap, chunk):
    """The largest difference over the four stems and the instrumental
    (other + bass + drums), as a fraction of the reference's peak."""
    song = work / "song.wav"
    write_float_wav(song, samples)
    got = library_stems(set_dir, song, work / "stems", overlap)
    state = read_checkpoint(checkpoint)
    want = reference_stems.separate(np.asarray(samples, np.float64), chunk, overlap,
                                    reference_stems.network_run(kwargs_of(config), state))
    want = np.concatenate([want, want[:3].sum(axis=0, keepdims=True)])
    assert got.shape == want.shape == (5, 2, samples.shape[1])
    return largest_difference(got, want)


@pytest.fixture(scope="module")
def reduced(tmp_path_factory):
    return make_set(tmp_path_factory.mktemp("reduced"), "reduced", REDUCED_CHUNK, seed=3)


@pytest.fixture(scope="module")
def published_small(tmp_path_factory):
    return make_set(tmp_path_factory.mktemp("scnet"), "scnet", FULL_CHUNK, seed=5)


# Window 9001 (odd, so that every division rounds): at overlap 4 step 2250,
# border 6751, fade 900; at overlap 3 step 3000, border 6001; at overlap 2
# step 4500, border 4501.
REDUCED_CASES = [
    ("shorter than one window", 5000, 4, "music"),
    ("a constant, no deviation to scale by", 5000, 4, "constant"),
    ("twice the border, not padded", 13502, 4, "music"),
    ("one more sample, padded", 13503, 4, "music"),
    ("long, both window paddings", 20001, 4, "music"),
    ("long, overlap 3", 20000, 3, "music"),
    ("long, overlap 2", 25001, 2, "music"),
    ("half a window and one more, reflected, at overlap 2", 9001, 2, "music"),
    ("half a window exactly, zeros, at overlap 2", 9000, 2, "music"),
]


@pytest.mark.parametrize("name, length, overlap, signal", REDUCED_CASES,
                         ids=[c[0] for c in REDUCED_CASES])
def test_reduced_set_agrees(reduced, tmp_path, name, length, overlap, signal):
    checkpoint, set_dir = reduced
    if signal == "constant":
        samples = np.full((2, length), 0.25, np.float32)
    else:
        samples = music_like(length, seed=length)
    difference = agreement(checkpoint, set_dir, "reduced", samples, tmp_path, overlap,
                           REDUCED_CHUNK)
    print(f"\n{name}: largest difference / peak {difference:.2e}")
    assert difference <= GOAL


# Window 8192: step 2048 and border 6144 at overlap 4, step and border 4096
# at overlap 2 (borders of whole steps, unlike the reduced window's).
FULL_CASES = [
    ("shorter than one window", 5000, 4),
    ("twice the border, not padded", 8192, 2),
    ("long", 9001, 2),
]


@pytest.mark.parametrize("name, length, overlap", FULL_CASES, ids=[c[0] for c in FULL_CASES])
def test_published_small_set_agrees(published_small, tmp_path, name, length, overlap):
    checkpoint, set_dir = published_small
    samples = music_like(length, seed=length)
    difference = agreement(checkpoint, set_dir, "scnet", samples, tmp_path, overlap, FULL_CHUNK)
    print(f"\n{name}: largest difference / peak {difference:.2e}")
    assert difference <= GOAL
