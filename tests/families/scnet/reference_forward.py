"""SCNet in NumPy, in double precision, written stage by stage from the
network's description and independently of the graph builder and of the
library's family: what the converted graphs and the library's stems are
checked against.

Arrays carry no batch axis: a mix is (2, L), a spectrogram (4, F, T), a map
(C, F, T) with frequency rows F and frames T. `kwargs` are the model's
constructor arguments (those not given take the published small model's
values, PUBLISHED); `state` maps the checkpoint's tensor names to arrays of
any float dtype."""

import importlib.util
import math
import os

import numpy as np

# The erf-exact GELU and the matrix product that suits this machine's BLAS
# are the htdemucs reference's; SCNet's GELU is the same exact one.
_HTDEMUCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "htdemucs",
                         "reference_forward.py")
_found = importlib.util.spec_from_file_location("htdemucs_reference_forward", _HTDEMUCS)
_htdemucs = importlib.util.module_from_spec(_found)
_found.loader.exec_module(_htdemucs)
_gelu, _mm, _sigmoid = _htdemucs._gelu, _htdemucs._mm, _htdemucs._sigmoid

SOURCES = ["drums", "bass", "other", "vocals"]
# The published small model; the large one differs in dims and band_SR.
PUBLISHED = {
    "sources": SOURCES, "audio_channels": 2, "dims": [4, 32, 64, 128],
    "nfft": 4096, "hop_size": 1024, "win_size": 4096, "normalized": True,
    "band_SR": [0.175, 0.392, 0.433], "band_stride": [1, 4, 16], "band_kernel": [3, 4, 16],
    "conv_depths": [3, 2, 1], "compress": 4, "conv_kernel": 3, "num_dplayer": 6, "expand": 1,
}
CONFIGS = {
    "scnet": PUBLISHED,
    "scnet_large": {**PUBLISHED, "dims": [4, 64, 128, 256], "band_SR": [0.225, 0.372, 0.403]},
}
EPS = 1e-5  # every GroupNorm


def settings(kwargs):
    s = {**PUBLISHED, **kwargs}
    if s["win_size"] != s["nfft"]:
        raise ValueError("only a window as long as the transform is implemented")
    if s["num_dplayer"] % 2:
        raise ValueError("an odd number of dual-path layers ends in the frames' spectrum")
    return s


# ---------------------------------------------------------------- STFT

def padded_length(length, hop):
    """The right zero padding of a chunk: never none, and to an odd number
    of hops, so that the frame count is even (the frame-axis real FFT of the
    odd dual-path layers must return as many frames)."""
    pad = hop - length % hop
    if ((length + pad) // hop) % 2 == 0:
        pad += hop
    return length + pad


def frame_count(length, hop=1024):
    return padded_length(length, hop) // hop + 1


def stft(signal, nfft, hop, normalized=True):
    """(channels, L') -> complex (channels, nfft/2 + 1, L'/hop + 1): reflect
    centre padding of nfft/2, rectangular frames, every bin up to Nyquist."""
    frames = signal.shape[1] // hop + 1
    padded = np.pad(signal, ((0, 0), (nfft // 2, nfft // 2)), mode="reflect")
    starts = np.arange(frames)[:, None] * hop
    z = np.fft.rfft(padded[:, starts + np.arange(nfft)], axis=-1)  # (C, T, F)
    if normalized:
        z = z / math.sqrt(nfft)
    return z.transpose(0, 2, 1)


def istft(z, nfft, hop, normalized=True):
    """complex (..., nfft/2 + 1, T) -> (..., hop*(T - 1)): each frame's real
    inverse DFT (the imaginary parts of DC and Nyquist play no part),
    overlap-added, divided by the number of frames over each sample, the
    centre padding dropped."""
    frames = z.shape[-1]
    framed = np.fft.irfft(np.swapaxes(z, -1, -2), n=nfft, axis=-1)  # (..., T, nfft)
    if normalized:
        framed = framed * math.sqrt(nfft)
    total = hop * (frames - 1) + nfft
    out = np.zeros(z.shape[:-2] + (total,))
    count = np.zeros(total)
    for m in range(frames):
        out[..., m * hop:m * hop + nfft] += framed[..., m, :]
        count[m * hop:m * hop + nfft] += 1.0
    keep = slice(nfft // 2, nfft // 2 + hop * (frames - 1))
    return out[..., keep] / count[keep]


def cac_spectrogram(chunk, kwargs=None):
    """A chunk (channels, L) -> the network's input (2*channels, F, T): per
    audio channel the real then the imaginary part of the STFT of the chunk
    zero-padded on the right."""
    s = settings(kwargs or {})
    chunk = np.asarray(chunk, np.float64)
    length = padded_length(chunk.shape[1], s["hop_size"])
    signal = np.pad(chunk, ((0, 0), (0, length - chunk.shape[1])))
    z = stft(signal, s["nfft"], s["hop_size"], s["normalized"])
    return np.stack([z.real, z.imag], axis=1).reshape((-1,) + z.shape[1:])


def stems_of_cac(cac, length, kwargs=None):
    """The network's output (S*2*channels, F, T) -> the stems (S, channels,
    length): with two audio channels, channel 4s + 2c + r is source s, audio
    channel c, real (r = 0) or imaginary part; the padding of the chunk is
    cut off."""
    s = settings(kwargs or {})
    channels = s["audio_channels"]
    pairs = cac.reshape((-1, channels, 2) + cac.shape[1:])
    wave = istft(pairs[:, :, 0] + 1j * pairs[:, :, 1], s["nfft"], s["hop_size"],
                 s["normalized"])
    return wave[..., :length]


# ---------------------------------------------------------------- layers

class _Weights:
    """The state as float64, one tensor at a time (the large model holds
    42 M values)."""

    def __init__(self, state):
        self.state = state

    def __call__(self, name):
        return np.asarray(self.state[name], np.float64)


def _matmul(weight, x):
    """weight (Cout, Cin) applied to the channels of x (Cin, ...)."""
    flat = np.ascontiguousarray(x.reshape(x.shape[0], -1))
    return _mm(flat.T, np.ascontiguousarray(weight.T)).T.reshape((weight.shape[0],) + x.shape[1:])


def _conv_rows(x, weight, bias, stride):
    """x (Cin, F, T), weight (Cout, Cin, K, 1): no padding, along the rows."""
    k = weight.shape[2]
    rows = (x.shape[1] - k) // stride + 1
    out = np.zeros((weight.shape[0], rows, x.shape[2]))
    for tap in range(k):
        out += _matmul(weight[:, :, tap, 0], x[:, tap:tap + stride * (rows - 1) + 1:stride])
    return out + bias[:, None, None]


def _conv_transpose_rows(x, weight, bias, stride):
    """x (Cin, n, T), weight (Cin, Cout, K, 1): n -> (n - 1)*stride + K rows."""
    n, k = x.shape[1], weight.shape[2]
    out = np.zeros((weight.shape[1], (n - 1) * stride + k, x.shape[2]))
    for tap in range(k):
        out[:, tap:tap + stride * (n - 1) + 1:stride] += _matmul(weight[:, :, tap, 0].T, x)
    return out + bias[:, None, None]


def _conv_frames(x, weight, bias):
    """x (Cin, F, T), weight (Cout, Cin, K): along the frames of every row,
    zero padding K//2 on both sides."""
    k = weight.shape[2]
    t = x.shape[2]
    xp = np.pad(x, ((0, 0), (0, 0), (k // 2, k // 2)))
    out = np.zeros((weight.shape[0],) + x.shape[1:])
    for tap in range(k):
        out += _matmul(weight[:, :, tap], xp[:, :, tap:tap + t])
    return out + bias[:, None, None]


def _depthwise_frames(x, weight, bias):
    """x (C, F, T), weight (C, 1, K): each channel with its own kernel."""
    k = weight.shape[2]
    t = x.shape[2]
    xp = np.pad(x, ((0, 0), (0, 0), (k // 2, k // 2)))
    out = np.zeros(x.shape)
    for tap in range(k):
        out += weight[:, 0, tap][:, None, None] * xp[:, :, tap:tap + t]
    return out + bias[:, None, None]


def _conv3x3(x, weight, bias):
    """x (Cin, F, T), weight (Cout, Cin, 3 (F), 3 (T)), zero padding 1."""
    f, t = x.shape[1:]
    xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out = np.zeros((weight.shape[0], f, t))
    for i in range(3):
        for j in range(3):
            out += _matmul(weight[:, :, i, j], xp[:, i:i + f, j:j + t])
    return out + bias[:, None, None]


def _affine(x, weight, bias):
    return x * weight[:, None, None] + bias[:, None, None]


def _norm_per_row(x, weight, bias):
    """GroupNorm(1, C) of each frequency row alone: statistics over the
    channels and frames of the row."""
    d = x - x.mean(axis=(0, 2), keepdims=True)
    return _affine(d / np.sqrt((d * d).mean(axis=(0, 2), keepdims=True) + EPS), weight, bias)


def _norm_whole(x, weight, bias):
    """GroupNorm(1, C) over the whole (C, F, T) map."""
    d = x - x.mean()
    return _affine(d / np.sqrt((d * d).mean() + EPS), weight, bias)


def _glu(x):
    a, b = np.split(x, 2, axis=0)
    return a * _sigmoid(b)


# ---------------------------------------------------------------- encoder, decoder

def band_plan(kwargs, rows):
    """The three bands of an encoder level of `rows` frequency rows: for each
    (start, rows in, zero rows added below, above, rows out). The split points
    are ceil(rows*SR0) and ceil(rows*(SR0 + SR1)); a band of stride 1 keeps
    its rows, a strided one is padded to a multiple of its stride, half the
    padding below (rounded down)."""
    s = settings(kwargs)
    sr = s["band_SR"]
    cuts = [0, math.ceil(rows * sr[0]), math.ceil(rows * (sr[0] + sr[1])), rows]
    plan = []
    for b, (stride, k) in enumerate(zip(s["band_stride"], s["band_kernel"])):
        n = cuts[b + 1] - cuts[b]
        if stride == 1:
            if k % 2 == 0:
                raise ValueError("a band of stride 1 needs an odd kernel")
            below = above = (k - 1) // 2
        else:
            total = (stride - n % stride) % stride
            below, above = total // 2, total - total // 2
        plan.append((cuts[b], n, below, above, (n + below + above - k) // stride + 1))
    return plan


def _conv_module(x, w, prefix, depth):
    """The residual layers of a band x (C, f, T), along the frames of each
    row alone."""
    for layer in range(depth):
        p = f"{prefix}.layers.{layer}"
        h = _norm_per_row(x, w(f"{p}.0.weight"), w(f"{p}.0.bias"))
        h = _glu(_conv_frames(h, w(f"{p}.1.weight"), w(f"{p}.1.bias")))
        h = _depthwise_frames(h, w(f"{p}.3.weight"), w(f"{p}.3.bias"))
        h = _norm_per_row(h, w(f"{p}.4.weight"), w(f"{p}.4.bias"))
        h = h * _sigmoid(h)
        x = x + _conv_frames(h, w(f"{p}.6.weight"), w(f"{p}.6.bias"))
    return x


def _encoder(x, w, s, e, note):
    """-> (output, skip, band plan) of encoder level e."""
    p = f"encoder.{e}"
    plan = band_plan(s, x.shape[1])
    bands = []
    for b, (start, n, below, above, _) in enumerate(plan):
        band = np.pad(x[:, start:start + n], ((0, 0), (below, above), (0, 0)))
        band = _conv_rows(band, w(f"{p}.SDlayer.convs.{b}.weight"),
                          w(f"{p}.SDlayer.convs.{b}.bias"), s["band_stride"][b])
        note(f"enc{e}.band{b}", band)
        band = _conv_module(band, w, f"{p}.conv_modules.{b}", s["conv_depths"][b])
        bands.append(_gelu(band))
    skip = np.concatenate(bands, axis=1)
    note(f"enc{e}.skip", skip)
    out = _conv3x3(skip, w(f"{p}.globalconv.weight"), w(f"{p}.globalconv.bias"))
    note(f"enc{e}", out)
    return out, skip, plan


def _decoder(x, skip, plan, w, s, d, note):
    p = f"decoder.{d}"
    x = x + skip
    x = _glu(_conv3x3(np.concatenate([x, x]), w(f"{p}.0.conv.weight"), w(f"{p}.0.conv.bias")))
    note(f"dec{d}.fusion", x)
    bands, at = [], 0
    for b, (_, n, below, _, rows) in enumerate(plan):
        up = _conv_transpose_rows(x[:, at:at + rows], w(f"{p}.1.convtrs.{b}.weight"),
                                  w(f"{p}.1.convtrs.{b}.bias"), s["band_stride"][b])
        bands.append(up[:, below:below + n])
        at += rows
    out = np.concatenate(bands, axis=1)
    note(f"dec{d}", out)
    return out


# ---------------------------------------------------------------- dual-path network

def lstm(x, w, prefix):
    """One bidirectional layer over sequences x (S, batch, D), zero initial
    states -> (S, batch, 2H), [forward | backward] at each position. Gate row
    blocks in the order i, f, g, o; the two biases add."""
    outs = []
    for suffix in ("_l0", "_l0_reverse"):
        w_ih, w_hh = w(f"{prefix}.weight_ih{suffix}"), w(f"{prefix}.weight_hh{suffix}")
        bias = w(f"{prefix}.bias_ih{suffix}") + w(f"{prefix}.bias_hh{suffix}")
        hidden = w_hh.shape[1]
        pre = _mm(x.reshape(-1, x.shape[2]), np.ascontiguousarray(w_ih.T))
        pre = pre.reshape(x.shape[:2] + (4 * hidden,)) + bias
        recurrent = np.ascontiguousarray(w_hh.T)
        h = np.zeros((x.shape[1], hidden))
        c = np.zeros((x.shape[1], hidden))
        out = np.empty(x.shape[:2] + (hidden,))
        steps = range(x.shape[0]) if suffix == "_l0" else range(x.shape[0] - 1, -1, -1)
        for t in steps:
            gates = pre[t] + _mm(h, recurrent)
            i, f, g, o = np.split(gates, 4, axis=1)
            c = _sigmoid(f) * c + _sigmoid(i) * np.tanh(g)
            h = _sigmoid(o) * np.tanh(c)
            out[t] = h
        outs.append(out)
    return np.concatenate(outs, axis=2)


def _path(x, w, p, path, order):
    """One residual path of a dual-path layer on x (D, F, T): the whole-map
    norm, then a BiLSTM along the axis that `order` puts first of the
    sequence-major (S, batch, D) view, and the projection back to D."""
    u = _norm_whole(x, w(f"{p}.norm_layers.{path}.weight"), w(f"{p}.norm_layers.{path}.bias"))
    seq = np.ascontiguousarray(u.transpose(order))
    y = lstm(seq, w, f"{p}.lstm_layers.{path}")
    projection = np.ascontiguousarray(w(f"{p}.linear_layers.{path}.weight").T)
    y = _mm(y.reshape(-1, y.shape[2]), projection)
    y = y.reshape(seq.shape[:2] + (-1,)) + w(f"{p}.linear_layers.{path}.bias")
    return x + y.transpose(np.argsort(order))


def _dual_path(x, w, i):
    p = f"separation_net.dp_modules.{i}"
    x = _path(x, w, p, 0, (1, 2, 0))  # sequences over frequency, one per frame
    return _path(x, w, p, 1, (2, 1, 0))  # over frames, one per frequency row


def frames_to_spectrum(x):
    """(D, F, T) -> (2D, F, T/2 + 1): the orthonormal real FFT along the
    frames, real parts then imaginary parts along the channels."""
    z = np.fft.rfft(x, axis=-1, norm="ortho")
    return np.concatenate([z.real, z.imag])


def spectrum_to_frames(x):
    """The inverse: (2D, F, K) -> (D, F, 2(K - 1)); the imaginary parts of
    the first and last bins play no part."""
    re, im = np.split(x, 2, axis=0)
    return np.fft.irfft(re + 1j * im, n=2 * (x.shape[2] - 1), axis=-1, norm="ortho")


def network(kwargs, state, cac, trace=None):
    """The network's input (2*channels, F, T) -> its output (channels*2*S,
    F, T). trace(name, array), when given, sees every stage's output."""
    s = settings(kwargs)
    w = _Weights(state)

    def note(name, x):
        if trace is not None:
            trace(name, x)

    x = np.asarray(cac, np.float64)
    levels = len(s["dims"]) - 1
    skips = []
    for e in range(levels):
        x, skip, plan = _encoder(x, w, s, e, note)
        skips.append((skip, plan))
    for i in range(s["num_dplayer"]):
        x = _dual_path(x, w, i)
        note(f"dp{i}", x)
        x = frames_to_spectrum(x) if i % 2 == 0 else spectrum_to_frames(x)
        note(f"fc{i}", x)
    for d in range(levels):
        skip, plan = skips[levels - 1 - d]
        x = _decoder(x, skip, plan, w, s, d, note)
    return x


def forward(kwargs, state, chunk, trace=None):
    """A chunk (channels, L), any L -> stems (S, channels, L)."""
    chunk = np.asarray(chunk, np.float64)
    out = network(kwargs, state, cac_spectrogram(chunk, kwargs), trace)
    return stems_of_cac(out, chunk.shape[1], kwargs)
