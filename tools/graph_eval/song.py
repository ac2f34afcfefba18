"""The inputs an 8-bit graph is judged on: magnitudes of the generated demo
song (tools/make_demo_song.py, fixed seeds, so every run sees the same
numbers), taken as the library takes them: samples in [-1, 1), a periodic
Hann window of 4096 samples, hop 1024, an unnormalised FFT."""

import functools
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import make_demo_song  # noqa: E402

N_FFT = 4096
HOP = 1024
# Past the first bars, where every instrument plays.
START_SECONDS = 8.0


@functools.lru_cache(maxsize=1)
def demo_mix():
    """The demo mix as float64 [N, 2] in [-1, 1)."""
    mix, _stems = make_demo_song.song()
    return mix.astype(np.float64) / 32768.0


def stft(samples, frames, start=0):
    """Complex STFT [channels, N_FFT // 2 + 1, frames] of samples [N, channels]:
    frame k windows the N_FFT samples from start + k * HOP (no padding; which
    samples a frame starts at does not matter for comparing two models)."""
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(N_FFT) / N_FFT)
    index = start + np.arange(frames)[:, None] * HOP + np.arange(N_FFT)[None, :]
    if index.max() >= samples.shape[0]:
        raise ValueError("the song is too short for that many frames")
    framed = samples[index] * window[None, :, None]  # [frames, N_FFT, channels]
    return np.fft.rfft(framed, axis=1).transpose(2, 1, 0)


def demo_magnitudes(blocks=3, frames=100):
    """Magnitudes [blocks, 2, 2049, frames] of consecutive blocks of the demo
    song, float32 as the library hands them to a model."""
    start = int(START_SECONDS * make_demo_song.RATE)
    magnitudes = np.abs(stft(demo_mix(), blocks * frames, start))
    return np.ascontiguousarray(
        magnitudes.reshape(2, N_FFT // 2 + 1, blocks, frames).transpose(2, 0, 1, 3), np.float32)
