"""How closely an 8-bit SCNet network follows its float original, per
source, in NumPy: both graphs evaluated (tools/graph_eval, float64) on a
stretch of the generated demo song, normalised as the library normalises a
track, the stems made from their spectrograms as the library makes them,
and the SNR of each 8-bit stem against the float one.

The comparison runs on at most AGREEMENT_SAMPLES (one second): the weights
and their quantization are the same for any window, and the published
window (11 s) of the large network costs over a trillion multiply-adds per
graph, most of an hour in NumPy; one second of it, a tenth of that.
"""
import multiprocessing
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..")]

import layout  # noqa: E402
from graph_eval import agreement, conv_ops, evaluate, song  # noqa: E402,F401 (conv_ops registers)
from network_graph import INPUT, OUTPUT, build_model  # noqa: E402

AGREEMENT_SAMPLES = layout.SAMPLE_RATE


def padded_length(length):
    """The window's length after its right padding (layout.frames)."""
    return (layout.frames(length) - 1) * layout.HOP


def spectrogram(mix):
    """(2, L) -> (4, 2049, T): the window zero-padded on the right, reflect-
    padded by NFFT/2 at both ends, framed every HOP samples with a
    rectangular window, scaled by 1/sqrt(NFFT); channel 2c + r."""
    channels, length = mix.shape
    total = padded_length(length)
    x = np.pad(np.asarray(mix, np.float64), ((0, 0), (0, total - length)))
    x = np.pad(x, ((0, 0), (layout.NFFT // 2, layout.NFFT // 2)), mode="reflect")
    frames = total // layout.HOP + 1
    index = np.arange(frames)[:, None] * layout.HOP + np.arange(layout.NFFT)[None, :]
    z = np.fft.rfft(x[:, index], axis=-1) * layout.STFT_SCALE  # (c, T, bins)
    z = z.transpose(0, 2, 1)
    return np.stack([z.real, z.imag], axis=1).reshape(2 * channels, layout.BINS, frames)


def waveforms(stems, length):
    """(16, 2049, T) -> (4, 2, length): per source and channel the inverse
    real FFT of every frame (imaginary parts of bins 0 and NFFT/2 ignored),
    overlap-added, divided by the frames covering each sample, the centre
    padding and the right padding dropped."""
    frames = stems.shape[-1]
    z = stems.reshape(len(layout.SOURCES), 2, 2, layout.BINS, frames)
    z = z[:, :, 0] + 1j * z[:, :, 1]
    framed = np.fft.irfft(z.transpose(0, 1, 3, 2), n=layout.NFFT, axis=-1) / layout.STFT_SCALE
    total = (frames - 1) * layout.HOP + layout.NFFT
    out = np.zeros(framed.shape[:2] + (total,))
    count = np.zeros(total)
    for m in range(frames):
        out[..., m * layout.HOP:m * layout.HOP + layout.NFFT] += framed[:, :, m]
        count[m * layout.HOP:m * layout.HOP + layout.NFFT] += 1
    start = layout.NFFT // 2
    return (out / count)[..., start:start + length]


def demo_window(length):
    """`length` samples of the demo song from its busy part, normalised by
    the mean and standard deviation of its channel mean."""
    begin = int(song.START_SECONDS * layout.SAMPLE_RATE)
    mix = song.demo_mix()[begin:begin + length].T
    mono = mix.mean(axis=0)
    return (mix - mono.mean()) / mono.std()


_JOB = {}  # what the worker processes inherit: (config, state, length, spectrogram)


def _stems(int8):
    config, state, length, spec = _JOB["job"]
    model = build_model(config, state, length, int8=int8)
    return waveforms(evaluate.run(model, {INPUT: spec})[OUTPUT][0], length)


def per_source(config, state, chunk):
    """[(source, SNR in dB of the 8-bit stem against the float stem)] of the
    network `state` of `config`, on min(chunk, AGREEMENT_SAMPLES) samples.
    The two networks are evaluated in two processes at once (NumPy's
    products may use one core only)."""
    length = min(chunk, AGREEMENT_SAMPLES)
    mix = demo_window(length)
    _JOB["job"] = (config, state, length, spectrogram(mix)[None])
    try:
        # Forked, the workers share the weights instead of receiving copies.
        with multiprocessing.get_context("fork").Pool(2) as pool:
            reference, estimate = pool.map(_stems, (False, True))
    finally:
        _JOB.clear()
    return [(name, agreement.snr_db(reference[s], estimate[s]))
            for s, name in enumerate(layout.SOURCES)]
