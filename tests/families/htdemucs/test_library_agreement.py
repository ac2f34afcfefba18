"""The library's htdemucs stems, through the ombrelt command on a converted
set, against the NumPy reference of the whole procedure (track
normalisation, windows, triangle weights, bag): songs of several windows
with a short last one, one shorter than a window, a bag, and (label
full_size) one window of the published configuration."""
import os
import subprocess
import sys

import numpy as np
import pytest

from converter_support import HERE, convert, music_like  # the path first
import make_package  # noqa: E402

REFERENCE_STEMS = os.path.join(HERE, "reference_stems.py")
SOURCES = ("drums", "bass", "other", "vocals")
# Float32 rounding through the network and the transforms stays near 1e-6
# of the peak; the goal is 1e-4, and a wrong window or weight is off by far
# more.
GOAL = 1e-4


def command():
    program = os.environ.get("OMBRELT_CLI")
    if not program:
        pytest.fail("OMBRELT_CLI names no ombrelt command (CTest sets it)")
    return program


def write_float_wav(path, samples):
    """A 32-bit float WAV of (2, N) samples: the command decodes it exactly."""
    data = np.ascontiguousarray(samples.T, "<f4").tobytes()
    fmt = (3).to_bytes(2, "little") + (2).to_bytes(2, "little") + (44100).to_bytes(4, "little")
    fmt += (44100 * 8).to_bytes(4, "little") + (8).to_bytes(2, "little") + (32).to_bytes(2, "little")
    body = b"WAVE" + b"fmt " + len(fmt).to_bytes(4, "little") + fmt
    body += b"data" + len(data).to_bytes(4, "little") + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + len(body).to_bytes(4, "little") + body)


def read_float_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.index(b"data") + 8
    return np.frombuffer(raw[at:], "<f4").reshape(-1, 2).T


def library_stems(set_dir, song, work):
    out = work / "stems"
    result = subprocess.run([command(), "separate", "-m", str(set_dir), "-o", str(out),
                             "--format", "wav32f", "-s", "vocals,other,bass,drums", str(song)],
                            capture_output=True, text=True, timeout=1200)
    assert result.returncode == 0, result.stderr
    return {s: read_float_wav(out / f"song_{s}.wav") for s in SOURCES}


def reference_stems(packages, song, work, weights=None):
    out = work / "reference"
    args = [sys.executable, "-B", REFERENCE_STEMS, str(out), str(song)]
    args += [str(p) for p in packages] + (["--weights", weights] if weights else [])
    result = subprocess.run(args, capture_output=True, text=True, timeout=3600)
    assert result.returncode == 0, result.stderr
    return {s: np.fromfile(out / f"{s}.f32", "<f4").reshape(-1, 2).T for s in SOURCES}


def agreement(packages, set_dir, samples, work, weights=None):
    """The largest difference over the four stems, as a fraction of the
    reference's peak."""
    song = work / "song.wav"
    write_float_wav(song, samples)
    got = library_stems(set_dir, song, work)
    want = reference_stems(packages, song, work, weights)
    peak = max(np.abs(w).max() for w in want.values())
    assert peak > 0
    for s in SOURCES:
        assert got[s].shape == want[s].shape == samples.shape, s
    return max(np.abs(got[s] - want[s]).max() for s in SOURCES) / peak


@pytest.fixture(scope="module")
def reduced(tmp_path_factory):
    """A reduced one-second-window package, one of four for a bag, and
    their converted sets."""
    root = tmp_path_factory.mktemp("reduced")
    packages = []
    for seed in range(4):
        path = root / f"5eed000{seed}.th"
        make_package.make_package(str(path), "reduced", seed=seed)
        packages.append(path)
    single, bag = root / "single", root / "bag"
    for out, members, weights in ((single, packages[:1], None), (bag, packages, "identity")):
        result = convert(out, *members, weights=weights)
        assert result.returncode == 0, result.stderr
    return packages, single, bag


# Window L = 44100, step 33075: lengths in samples.
CASES = [
    ("several windows, a short last one", 5 * 33075 + 1234, False),
    ("shorter than one window", 26000, False),
    ("a bag of four, one member per stem", 2 * 33075 + 20000, True),
]


@pytest.mark.parametrize("name,length,bag", CASES, ids=[c[0] for c in CASES])
def test_reduced_sets_agree(reduced, tmp_path, name, length, bag):
    packages, single, bag_dir = reduced
    samples = music_like(length, seed=length)
    if bag:
        difference = agreement(packages, bag_dir, samples, tmp_path, "identity")
    else:
        difference = agreement(packages[:1], single, samples, tmp_path)
    print(f"\n{name}: largest difference / peak {difference:.2e}")
    assert difference <= GOAL


@pytest.mark.skipif(os.environ.get("OMBRELT_FULL_SIZE") != "1",
                    reason="the published configuration runs under the full_size label")
def test_published_window_agrees(tmp_path):
    path = tmp_path / "955717e8.th"
    make_package.make_package(str(path), "full", seed=11)
    assert convert(tmp_path / "set", path).returncode == 0
    samples = music_like(300000, seed=3)
    difference = agreement([path], tmp_path / "set", samples, tmp_path)
    print(f"\npublished window: largest difference / peak {difference:.2e}")
    assert difference <= GOAL
