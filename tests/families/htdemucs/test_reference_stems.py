"""The reference stems script's inputs: WAV sample formats, raw float32, and
the bag weights it is given."""

import os
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_stems  # noqa: E402

# Full scale, half scale negative, the smallest steps, silence.
SIGNAL = np.array([[1.0 - 2.0 ** -15, -0.5, 2.0 ** -15, 0.0],
                   [-1.0, 0.25, -(2.0 ** -15), 0.0]])


def _wav(path, samples, kind, bits, extensible=False):
    channels = samples.shape[0]
    if kind == 3:
        body = samples.T.astype("<f4" if bits == 32 else "<f8").tobytes()
    else:
        ints = np.round(samples.T * 2.0 ** (bits - 1)).astype(np.int64).reshape(-1)
        body = b"".join(int(v).to_bytes(bits // 8, "little", signed=True) for v in ints)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else kind, channels, 44100,
                      44100 * block, block, bits)
    if extensible:
        guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", kind) + guid_tail
    chunks = (b"fmt " + struct.pack("<I", len(fmt)) + fmt
              + b"LIST" + struct.pack("<I", 3) + b"abc\x00"  # an odd-sized chunk to skip
              + b"data" + struct.pack("<I", len(body)) + body)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


@pytest.mark.parametrize("kind, bits, extensible", [
    (1, 16, False), (1, 24, False), (1, 32, False), (3, 32, False), (3, 64, False),
    (3, 32, True), (1, 24, True),
])
def test_wav_formats_read_as_the_same_samples(tmp_path, kind, bits, extensible):
    path = str(tmp_path / "in.wav")
    _wav(path, SIGNAL, kind, bits, extensible)
    np.testing.assert_array_equal(reference_stems.read_track(path), SIGNAL)


def test_mono_is_used_on_both_channels_and_raw_input_is_interleaved(tmp_path):
    _wav(str(tmp_path / "mono.wav"), SIGNAL[:1], 1, 16)
    np.testing.assert_array_equal(reference_stems.read_track(str(tmp_path / "mono.wav")),
                                  SIGNAL[[0, 0]])
    SIGNAL.T.astype("<f4").tofile(str(tmp_path / "in.f32"))
    np.testing.assert_array_equal(reference_stems.read_track(str(tmp_path / "in.f32")), SIGNAL)


@pytest.mark.parametrize("given, members, expected", [
    (None, 1, np.ones((1, 4))),
    ("ones", 2, np.ones((2, 4))),
    ("identity", 4, np.eye(4)),
    ("[[1, 0, 2, 0], [0, 1, 0, 3]]", 2, [[1, 0, 2, 0], [0, 1, 0, 3]]),
])
def test_bag_weights(given, members, expected):
    np.testing.assert_array_equal(reference_stems.bag_weights(given, members, 4), expected)


@pytest.mark.parametrize("given, members", [(None, 2), ("identity", 3), ("[[1, 1, 1, 1]]", 2)])
def test_bag_weights_that_do_not_fit_the_bag(given, members):
    with pytest.raises(ValueError):
        reference_stems.bag_weights(given, members, 4)
