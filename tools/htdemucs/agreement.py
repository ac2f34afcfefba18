"""How closely an 8-bit member follows its float original, per stem, in
NumPy: both graphs evaluated (tools/graph_eval, float64) on a generated song
of one model window, the stems made as the library makes them (temporal
branch plus the inverse transform of the spectral one), and the SNR of each
8-bit stem against the float stem."""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from graph_eval import agreement, conv_ops, evaluate  # noqa: E402,F401 (conv_ops registers)

NFFT = 4096
SAMPLE_RATE = 44100


def _hann(n):
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / n)


def _geometry(length):
    hop = NFFT // 4
    # Frame 0 starts a frame and a half of hops before the first sample.
    return hop, -(-length // hop), 3 * hop // 2


def cac_spectrogram(mix):
    """(2, L) -> (4, 2048, T): per channel the real, then imaginary part of
    the normalised STFT of the reflect-padded signal, Nyquist bin dropped."""
    mix = np.asarray(mix, np.float64)
    channels, length = mix.shape
    hop, frames, left = _geometry(length)
    padded = np.pad(mix, ((0, 0), (left, left + frames * hop - length)), mode="reflect")
    starts = np.arange(frames)[:, None] * hop
    z = np.fft.rfft(padded[:, starts + np.arange(NFFT)] * _hann(NFFT), axis=-1)
    z = (z[..., :NFFT // 2] / math.sqrt(NFFT)).transpose(0, 2, 1)
    return np.stack([z.real, z.imag], axis=1).reshape(2 * channels, NFFT // 2, frames)


def _overlap_add(frames, hop):
    count, n = frames.shape[-2:]
    out = np.zeros(frames.shape[:-2] + (count + n // hop - 1, hop))
    for q in range(n // hop):
        out[..., q:q + count, :] += frames[..., q * hop:(q + 1) * hop]
    return out.reshape(frames.shape[:-2] + (-1,))


def inverse(cac, length):
    """(..., 4, 2048, T) -> (..., 2, length), the inverse of cac_spectrogram
    with the frames beyond both ends taken as zero."""
    hop, frames, left = _geometry(length)
    pairs = cac.reshape(cac.shape[:-3] + (cac.shape[-3] // 2, 2) + cac.shape[-2:])
    full = np.zeros(pairs.shape[:-4] + (pairs.shape[-4], NFFT // 2 + 1, frames), np.complex128)
    full[..., :NFFT // 2, :] = pairs[..., 0, :, :] + 1j * pairs[..., 1, :, :]
    window = _hann(NFFT)
    framed = np.fft.irfft(np.swapaxes(full, -1, -2), n=NFFT, axis=-1) * math.sqrt(NFFT) * window
    envelope = _overlap_add(np.broadcast_to(window ** 2, (frames + 4, NFFT)), hop)[2 * hop:]
    return _overlap_add(framed, hop)[..., left:left + length] / envelope[left:left + length]


def song(length, seed=7):
    """A deterministic stereo song: a bass line, a chord, a beat of noise
    bursts and a breathy high part, peak below one."""
    rng = np.random.default_rng(seed)
    t = np.arange(length) / SAMPLE_RATE
    bass = 0.3 * np.sin(2 * np.pi * 55 * (1 + (t // 0.5) % 2 * 0.5) * t)
    chord = sum(0.1 * np.sin(2 * np.pi * f * t + p) for f, p in ((262, 0), (330, 1), (392, 2)))
    beat = 0.4 * rng.standard_normal(length) * np.exp(-30 * (t % 0.25))
    voice = 0.15 * np.sin(2 * np.pi * 440 * t + 3 * np.sin(2 * np.pi * 5 * t))
    left = bass + chord + beat + voice
    right = bass + 0.8 * chord + beat - 0.5 * voice + 0.05 * rng.standard_normal(length)
    return np.stack([left, right])


def stems(model, mix):
    """(S, 2, L): the member's stems for one window `mix` (2, L)."""
    out = evaluate.run(model, {"mix": mix[None], "spec": cac_spectrogram(mix)[None]})
    return out["wave_out"][0] + inverse(out["spec_out"][0], mix.shape[1])


def per_stem(float_model, int8_model, segment, sources):
    """[(source, SNR in dB of the int8 stem against the float stem)]."""
    mix = song(segment)
    reference, estimate = stems(float_model, mix), stems(int8_model, mix)
    return [(name, agreement.snr_db(reference[s], estimate[s])) for s, name in enumerate(sources)]
