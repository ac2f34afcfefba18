#!/usr/bin/python3
"""The whole separation of a track by an SCNet checkpoint, in NumPy, to
compare the library's stems with; and, as a command, the stems written out:

    reference_stems.py OUT_DIR INPUT CHECKPOINT --chunk N [--overlap K] [--config C]

INPUT is a WAV file (PCM 16/24/32-bit or float, 44100 Hz; mono is used on
both channels) or raw little-endian float32 stereo, interleaved. CHECKPOINT
is a state dict as the published files hold it. N is the model's window in
samples, K the number of windows over each sample (1 to 4, default 4). C is
"scnet" or "scnet_large" (by default the one whose widths the checkpoint
has) or a JSON object of constructor arguments. Each stem becomes
OUT_DIR/<source>.f32, raw little-endian float32 stereo, interleaved, as long
as the input.

The procedure: the track normalised by the mean and the biased standard
deviation of its channels' mean; when longer than twice the border (the
window less one step), reflected by the border on both sides; windows at
every step = N / K, each padded on the right to N samples (by reflection
when it holds more than half of N, else with zeros), run through the
network and added up under linear fades of N / 10 samples (none when K is
1; the first window without its fade-in, the last without its fade-out);
the sum divided by the sum of the weights (no weight at all gives 0), the
border cropped, the normalisation undone."""

import argparse
import importlib.util
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import reference_forward as ref  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
CHECKPOINT_READER = os.path.join(ROOT, "tools", "torch_archive", "checkpoint_reader.py")
# The WAV and raw-float reader of the htdemucs reference reads the inputs of
# both families' tests.
TRACK_READER = os.path.join(HERE, "..", "htdemucs", "reference_stems.py")


def _load(path, name):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def geometry(chunk, overlap):
    """(step, border, fade) of windows of `chunk` samples, `overlap` over
    every sample. Windows that do not overlap have no fades: a fade would
    only leave the samples at their joins without weight."""
    if not 1 <= overlap <= 4:
        raise ValueError("overlap must be 1 to 4")
    step = chunk // overlap
    return step, chunk - step, 0 if overlap == 1 else chunk // 10


def fade_window(chunk, fade, fade_in=True, fade_out=True):
    """The weight of each of a window's samples: one, but for linear fades
    from 0 to 1 over the first `fade` samples and from 1 to 0 over the last
    (both ends included)."""
    w = np.ones(chunk)
    if fade_in:
        w[:fade] = np.linspace(0.0, 1.0, fade)
    if fade_out:
        w[chunk - fade:] = np.linspace(1.0, 0.0, fade)
    return w


def windows(length, chunk, overlap):
    """The windows over a (possibly border-padded) track of `length`
    samples: (start, real samples, right padding: "reflect", "zeros" or None,
    first, last)."""
    step = geometry(chunk, overlap)[0]
    starts = list(range(0, length, step))
    plan = []
    for n, start in enumerate(starts):
        real = min(chunk, length - start)
        padding = None if real == chunk else ("reflect" if real > chunk // 2 else "zeros")
        plan.append((start, real, padding, n == 0, n == len(starts) - 1))
    return plan


def demix(x, chunk, overlap, run):
    """A normalised track x (C, N) -> stems (S, C, N); run(window (C, chunk))
    -> (S, C, chunk) is the network."""
    _, border, fade = geometry(chunk, overlap)
    n = x.shape[1]
    padded = n > 2 * border
    if padded:
        x = np.pad(x, ((0, 0), (border, border)), mode="reflect")
    out, total = None, np.zeros(x.shape[1])
    for start, real, padding, first, last in windows(x.shape[1], chunk, overlap):
        window = x[:, start:start + real]
        if padding == "reflect":
            window = np.pad(window, ((0, 0), (0, chunk - real)), mode="reflect")
        elif padding == "zeros":
            window = np.pad(window, ((0, 0), (0, chunk - real)))
        stems = np.asarray(run(window), np.float64)
        if out is None:
            out = np.zeros(stems.shape[:2] + (x.shape[1],))
        weight = fade_window(chunk, fade, fade_in=not first, fade_out=not last)[:real]
        out[..., start:start + real] += stems[..., :real] * weight
        total[start:start + real] += weight
    with np.errstate(invalid="ignore", divide="ignore"):
        out = out / total
    out[np.isnan(out)] = 0.0
    return out[..., border:border + n] if padded else out


def separate(track, chunk, overlap, run):
    """track (C, N) -> stems (S, C, N) by the whole procedure; run as in
    demix."""
    track = np.asarray(track, np.float64)
    mono = track.mean(axis=0)
    mean, std = mono.mean(), mono.std()
    with np.errstate(invalid="ignore", divide="ignore"):
        x = (track - mean) / std
    return demix(x, chunk, overlap, run) * std + mean


def network_run(kwargs, state):
    return lambda window: ref.forward(kwargs, state, window)


def config_of(given, state):
    """The constructor arguments: a published configuration by name, a JSON
    object, or the published one with the checkpoint's widths."""
    if given in ref.CONFIGS:
        return ref.CONFIGS[given]
    if given:
        return json.loads(given)
    width = state["encoder.0.SDlayer.convs.0.weight"].shape[0]
    for kwargs in ref.CONFIGS.values():
        if kwargs["dims"][1] == width:
            return kwargs
    raise ValueError(f"no published configuration has {width} channels at the first level; "
                     "give --config")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("input")
    parser.add_argument("checkpoint")
    parser.add_argument("--chunk", type=int, required=True)
    parser.add_argument("--overlap", type=int, default=4)
    parser.add_argument("--config")
    args = parser.parse_args(argv)
    reader = _load(CHECKPOINT_READER, "checkpoint_reader")
    try:
        state = reader.read_state_dict(args.checkpoint)
    except reader.CheckpointError as e:
        raise ValueError(f"{args.checkpoint}: {e}") from e
    kwargs = config_of(args.config, state)
    track = _load(TRACK_READER, "htdemucs_reference_stems").read_track(args.input)
    stems = separate(track, args.chunk, args.overlap, network_run(kwargs, state))
    os.makedirs(args.out_dir, exist_ok=True)
    for name, stem in zip(ref.settings(kwargs)["sources"], stems):
        stem.T.astype("<f4").tofile(os.path.join(args.out_dir, f"{name}.f32"))


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError) as e:
        sys.exit(f"reference_stems.py: {e}")
