"""Writes a stereo 32-bit float WAV at 44.1 kHz: cases that need values a
PCM file cannot hold (beyond full scale, NaN) make their input with it."""

import struct

import numpy as np


def write(path: str, stereo: np.ndarray) -> None:
    """stereo: frames x 2 (or interleaved) samples."""
    data = np.asarray(stereo, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)  # IEEE float, stereo
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)
