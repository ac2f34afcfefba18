#!/usr/bin/python3
"""Writes the NumPy reference's stems of a track for an htdemucs package or
bag of packages, to compare the library's stems with.

    reference_stems.py OUT_DIR INPUT PACKAGE.th [PACKAGE.th ...] [--weights W]

INPUT is a WAV file (PCM 16/24/32-bit or float, 44100 Hz; mono is used on
both channels, past two channels only the first two) or raw little-endian
float32 stereo, interleaved. W is "ones" (the default for one package),
"identity" (member m makes source m only) or a JSON list with one row of
per-source weights per package. Each stem becomes OUT_DIR/<source>.f32, raw
little-endian float32 stereo, interleaved, as long as the input."""

import argparse
import importlib.util
import json
import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import reference_forward  # noqa: E402

PACKAGE_READER = os.path.join(HERE, "..", "..", "..", "tools", "htdemucs", "package.py")
WAVE_FORMAT_PCM, WAVE_FORMAT_FLOAT, WAVE_FORMAT_EXTENSIBLE = 1, 3, 0xFFFE


def read_package(path):
    """The package reader of the converter, loaded only when needed so that
    the reference itself works without it."""
    found = importlib.util.spec_from_file_location("htdemucs_package", PACKAGE_READER)
    module = importlib.util.module_from_spec(found)
    sys.path.insert(0, os.path.dirname(PACKAGE_READER))
    found.loader.exec_module(module)
    try:
        return module.read_package(path)
    except module.PackageError as e:
        raise ValueError(f"{path}: {e}") from e


def _chunks(data):
    pos = 12
    while pos + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, pos)
        yield tag, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def read_wav(path):
    """-> (samplerate, float64 (channels, N))."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = samples = None
    for tag, body in _chunks(data):
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == WAVE_FORMAT_EXTENSIBLE:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif tag == b"data":
            samples = body
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    kind, channels, rate, _, _, bits = fmt
    width = bits // 8
    raw = np.frombuffer(samples[:len(samples) // (width * channels) * width * channels], np.uint8)
    if kind == WAVE_FORMAT_FLOAT and bits in (32, 64):
        x = raw.view("<f4" if bits == 32 else "<f8").astype(np.float64)
    elif kind == WAVE_FORMAT_PCM and bits in (16, 32):
        x = raw.view("<i2" if bits == 16 else "<i4").astype(np.float64) / 2.0 ** (bits - 1)
    elif kind == WAVE_FORMAT_PCM and bits == 24:
        b = raw.reshape(-1, 3).astype(np.int32)
        x = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8) / 2.0 ** 23
    else:
        raise ValueError(f"{path}: unsupported WAV sample format {kind}, {bits} bits")
    return rate, x.reshape(-1, channels).T


def read_track(path):
    """float64 (2, N) at 44100 Hz."""
    if path.lower().endswith(".wav"):
        rate, x = read_wav(path)
        if rate != 44100:
            raise ValueError(f"{path}: {rate} Hz, the models take 44100 Hz")
    else:
        x = np.fromfile(path, "<f4").astype(np.float64).reshape(-1, 2).T
    if x.shape[0] == 1:
        x = np.concatenate([x, x])
    return x[:2]


def bag_weights(given, members, sources):
    if given is None:
        if members != 1:
            raise ValueError("--weights is needed for several packages")
        given = "ones"
    if given == "ones":
        return np.ones((members, sources))
    if given == "identity":
        if members != sources:
            raise ValueError(f"identity weights need {sources} packages, not {members}")
        return np.eye(sources)
    rows = np.asarray(json.loads(given), np.float64)
    if rows.shape != (members, sources):
        raise ValueError(f"--weights: {members} rows of {sources} numbers expected")
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("input")
    parser.add_argument("packages", nargs="+")
    parser.add_argument("--weights")
    args = parser.parse_args(argv)
    members = [read_package(p) for p in args.packages]
    sources = list(reference_forward.settings(members[0][0])["sources"])
    weights = bag_weights(args.weights, len(members), len(sources))
    track = read_track(args.input)
    stems = reference_forward.separate(members, weights, track)
    os.makedirs(args.out_dir, exist_ok=True)
    for name, stem in zip(sources, stems):
        stem.T.astype("<f4").tofile(os.path.join(args.out_dir, f"{name}.f32"))


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError) as e:
        sys.exit(f"reference_stems.py: {e}")
