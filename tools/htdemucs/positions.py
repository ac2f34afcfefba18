"""The transformer's positional tables, for a fixed window.

The trained model computes them in float32 on the fly: the frequencies (or
periods) in float32, each position times them rounded to float32, then the
sine or cosine. Phases reach a thousand radians, where one float32 rounding
step is 6e-5, so the tables are built with exactly those roundings; only the
final sine and cosine are taken in double precision and rounded once.
"""
import math

import numpy as np

f32 = np.float32


def temporal(length, width, max_period=10000.0):
    """(length, width): cosines then sines (concatenated, not interleaved)
    of t / max_period ** (k / (width / 2 - 1))."""
    half = width // 2
    exponent = np.arange(half, dtype=f32) / f32(half - 1)
    period = np.power(f32(max_period), exponent, dtype=f32)
    phase = np.arange(length, dtype=f32)[:, None] / period[None, :]
    phase = phase.astype(f32).astype(np.float64)
    return np.concatenate([np.cos(phase), np.sin(phase)], axis=1).astype(f32)


def spectral(freqs, frames, width, max_len=10000.0):
    """(frames * freqs, width), token n = t * freqs + f: channels below
    width/2 carry the time position t, the others the frequency row f, sine
    on even channels and cosine on odd ones."""
    half = width // 2
    step = f32(-(math.log(max_len) / half))
    omega = np.exp(np.arange(0, half, 2, dtype=f32) * step, dtype=f32)

    def pair(positions):  # (positions, half): sin, cos interleaved
        phase = (np.arange(positions, dtype=f32)[:, None] * omega[None, :]).astype(f32)
        out = np.empty((positions, half), np.float64)
        out[:, 0::2] = np.sin(phase.astype(np.float64))
        out[:, 1::2] = np.cos(phase.astype(np.float64))
        return out

    by_time, by_freq = pair(frames), pair(freqs)
    table = np.empty((frames, freqs, width), np.float64)
    table[:, :, :half] = by_time[:, None, :]
    table[:, :, half:] = by_freq[None, :, :]
    return table.reshape(frames * freqs, width).astype(f32)
