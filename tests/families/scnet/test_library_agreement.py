"""The library's SCNet stems, through the ombrelt command on converted sets,
against the NumPy reference of the whole procedure: songs under one window,
up to twice the border (not border-padded) and long ones (border-padded,
windows padded by reflection and by zeros), at overlaps 4 and 2, odd
lengths and a mono file; on the reduced configuration and (short windows)
the published small one."""
import os
import subprocess

import numpy as np
import pytest

from scnet_support import (kwargs_of, largest_difference, make_set, music_like,  # the path first
                           read_checkpoint)
import reference_stems  # noqa: E402

SOURCES = ("drums", "bass", "other", "vocals")
# Float32 rounding through the network and the transforms stays near 1e-6
# of the peak; a wrong window, fade or padding is off by far more.
GOAL = 1e-4
REDUCED_CHUNK = 9001
# The published small model at its full width on a window of 2048 samples
# (4 frames).
FULL_CHUNK = 2048


def command():
    program = os.environ.get("OMBRELT_CLI")
    if not program:
        pytest.fail("OMBRELT_CLI names no ombrelt command (CTest sets it)")
    return program


def write_float_wav(path, samples):
    """A 32-bit float WAV of (channels, N) samples: the command decodes it
    exactly."""
    channels = samples.shape[0]
    data = np.ascontiguousarray(samples.T, "<f4").tobytes()
    fmt = (3).to_bytes(2, "little") + channels.to_bytes(2, "little")
    fmt += (44100).to_bytes(4, "little") + (44100 * 4 * channels).to_bytes(4, "little")
    fmt += (4 * channels).to_bytes(2, "little") + (32).to_bytes(2, "little")
    body = b"WAVE" + b"fmt " + len(fmt).to_bytes(4, "little") + fmt
    body += b"data" + len(data).to_bytes(4, "little") + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + len(body).to_bytes(4, "little") + body)


def read_float_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.index(b"data") + 8
    return np.frombuffer(raw[at:], "<f4").reshape(-1, 2).T


def library_stems(set_dir, song, out, overlap):
    args = [command(), "separate", "-m", str(set_dir), "-o", str(out), "--format", "wav32f",
            "-s", ",".join(SOURCES), str(song)]
    if overlap != 4:  # 4 is the family's default
        args += ["--overlap", str(overlap)]
    result = subprocess.run(args, capture_output=True, text=True, timeout=1200)
    assert result.returncode == 0, result.stderr
    return np.stack([read_float_wav(out / f"song_{s}.wav") for s in SOURCES])


def agreement(checkpoint, set_dir, config, samples, work, overlap, chunk):
    """The largest difference over the four stems, as a fraction of the
    reference's peak."""
    song = work / "song.wav"
    write_float_wav(song, samples)
    got = library_stems(set_dir, song, work / "stems", overlap)
    state = read_checkpoint(checkpoint)
    track = np.asarray(samples, np.float64)
    if track.shape[0] == 1:
        track = np.concatenate([track, track])
    want = reference_stems.separate(track, chunk, overlap,
                                    reference_stems.network_run(kwargs_of(config), state))
    assert got.shape == want.shape == (4, 2, samples.shape[1])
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
    ("shorter than one window", 5000, 4, 2),
    ("twice the border, not padded", 13502, 4, 2),
    ("one more sample, padded", 13503, 4, 2),
    ("long, both window paddings", 20001, 4, 2),
    ("long, overlap 3", 20000, 3, 2),
    ("long, overlap 2", 25001, 2, 2),
    ("half a window and one more, reflected, at overlap 2", 9001, 2, 2),
    ("half a window exactly, zeros, at overlap 2", 9000, 2, 2),
    ("mono", 15001, 4, 1),
]


@pytest.mark.parametrize("name, length, overlap, channels", REDUCED_CASES,
                         ids=[c[0] for c in REDUCED_CASES])
def test_reduced_set_agrees(reduced, tmp_path, name, length, overlap, channels):
    checkpoint, set_dir = reduced
    samples = music_like(length, seed=length)[:channels]
    difference = agreement(checkpoint, set_dir, "reduced", samples, tmp_path, overlap,
                           REDUCED_CHUNK)
    print(f"\n{name}: largest difference / peak {difference:.2e}")
    assert difference <= GOAL


# Window 2048: step 1024 and border 1024 at overlap 2.
FULL_CASES = [
    ("shorter than one window", 1000, 4),
    ("twice the border, not padded", 2048, 2),
    ("long", 3001, 2),
]


@pytest.mark.parametrize("name, length, overlap", FULL_CASES, ids=[c[0] for c in FULL_CASES])
def test_published_small_set_agrees(published_small, tmp_path, name, length, overlap):
    checkpoint, set_dir = published_small
    samples = music_like(length, seed=length)
    difference = agreement(checkpoint, set_dir, "scnet", samples, tmp_path, overlap, FULL_CHUNK)
    print(f"\n{name}: largest difference / peak {difference:.2e}")
    assert difference <= GOAL
