"""Self-checks of the NumPy reference of htdemucs: its tables and transforms
against direct formulas, its shapes through a small configuration, and the
split of a track into model windows against hand-worked cases."""

import math
import os
import sys
from fractions import Fraction

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_forward as ref  # noqa: E402

# Small but with every kind of block; one second per model window.
REDUCED = {"channels": 16, "growth": 2, "depth": 4, "bottom_channels": 32, "t_heads": 4,
           "t_layers": 3, "t_hidden_scale": 4.0, "dconv_comp": 8, "nfft": 4096,
           "segment": Fraction(1, 1)}
SIX = ["drums", "bass", "other", "vocals", "guitar", "piano"]
FULL = {"channels": 48, "growth": 2, "depth": 4, "bottom_channels": 512, "t_heads": 8,
        "t_layers": 5, "t_hidden_scale": 4.0, "dconv_comp": 8, "nfft": 4096,
        "segment": Fraction(39, 5)}


def state_shapes(config, sources=4, audio_channels=2):
    """Tensor name -> shape of a package with these constructor arguments."""
    shapes = {}
    widths = [config["channels"] * config["growth"] ** i for i in range(config["depth"])]

    def dconv(prefix, c):
        h = c // config["dconv_comp"]
        for j in range(2):
            p = f"{prefix}.dconv.layers.{j}"
            shapes.update({f"{p}.0.weight": (h, c, 3), f"{p}.0.bias": (h,),
                           f"{p}.1.weight": (h,), f"{p}.1.bias": (h,),
                           f"{p}.3.weight": (2 * c, h, 1), f"{p}.3.bias": (2 * c,),
                           f"{p}.4.weight": (2 * c,), f"{p}.4.bias": (2 * c,),
                           f"{p}.6.scale": (c,)})

    for i, c in enumerate(widths):
        cin, tin = (2 * audio_channels, audio_channels) if i == 0 else (widths[i - 1],) * 2
        shapes.update({f"encoder.{i}.conv.weight": (c, cin, 8, 1), f"encoder.{i}.conv.bias": (c,),
                       f"encoder.{i}.rewrite.weight": (2 * c, c, 1, 1),
                       f"encoder.{i}.rewrite.bias": (2 * c,),
                       f"tencoder.{i}.conv.weight": (c, tin, 8), f"tencoder.{i}.conv.bias": (c,),
                       f"tencoder.{i}.rewrite.weight": (2 * c, c, 1),
                       f"tencoder.{i}.rewrite.bias": (2 * c,)})
        dconv(f"encoder.{i}", c)
        dconv(f"tencoder.{i}", c)
    for d in range(config["depth"]):
        i = config["depth"] - 1 - d
        c = widths[i]
        out, tout = ((4 * sources, 2 * sources) if i == 0 else (widths[i - 1],) * 2)
        shapes.update({f"decoder.{d}.conv_tr.weight": (c, out, 8, 1),
                       f"decoder.{d}.conv_tr.bias": (out,),
                       f"decoder.{d}.rewrite.weight": (2 * c, c, 3, 3),
                       f"decoder.{d}.rewrite.bias": (2 * c,),
                       f"tdecoder.{d}.conv_tr.weight": (c, tout, 8),
                       f"tdecoder.{d}.conv_tr.bias": (tout,),
                       f"tdecoder.{d}.rewrite.weight": (2 * c, c, 3),
                       f"tdecoder.{d}.rewrite.bias": (2 * c,)})
        dconv(f"decoder.{d}", c)
        dconv(f"tdecoder.{d}", c)
    bins = config["nfft"] // 2 // 4
    shapes["freq_emb.embedding.weight"] = (bins, widths[0])
    dim, inner = config["bottom_channels"], widths[-1]
    for suffix in ("", "_t"):
        shapes.update({f"channel_upsampler{suffix}.weight": (dim, inner, 1),
                       f"channel_upsampler{suffix}.bias": (dim,),
                       f"channel_downsampler{suffix}.weight": (inner, dim, 1),
                       f"channel_downsampler{suffix}.bias": (inner,),
                       f"crosstransformer.norm_in{suffix}.weight": (dim,),
                       f"crosstransformer.norm_in{suffix}.bias": (dim,)})
    hidden = int(dim * config["t_hidden_scale"])
    for stream in ("layers", "layers_t"):
        for n in range(config["t_layers"]):
            p = f"crosstransformer.{stream}.{n}"
            attn = "cross_attn" if n % 2 else "self_attn"
            shapes.update({f"{p}.{attn}.in_proj_weight": (3 * dim, dim),
                           f"{p}.{attn}.in_proj_bias": (3 * dim,),
                           f"{p}.{attn}.out_proj.weight": (dim, dim),
                           f"{p}.{attn}.out_proj.bias": (dim,),
                           f"{p}.linear1.weight": (hidden, dim), f"{p}.linear1.bias": (hidden,),
                           f"{p}.linear2.weight": (dim, hidden), f"{p}.linear2.bias": (dim,),
                           f"{p}.gamma_1.scale": (dim,), f"{p}.gamma_2.scale": (dim,)})
            for norm in ("norm1", "norm2", "norm_out") + (("norm3",) if n % 2 else ()):
                shapes.update({f"{p}.{norm}.weight": (dim,), f"{p}.{norm}.bias": (dim,)})
    return shapes


def random_state(config, seed=0):
    """Weights of the right shapes and of sizes that keep every branch
    visible in the outputs: fan-in scaled kernels, norm gains near 1, layer
    scales of a few tenths."""
    rng = np.random.default_rng(seed)
    state = {}
    for name, shape in state_shapes(config, len(config.get("sources", SIX[:4]))).items():
        if name.endswith("scale"):
            value = rng.uniform(0.1, 0.4, shape)
        elif len(shape) == 1 and ("norm" in name or ".1.weight" in name or ".4.weight" in name):
            value = rng.uniform(0.8, 1.2, shape)
        elif len(shape) == 1:
            value = rng.normal(0.0, 0.05, shape)
        else:
            # A transposed convolution of stride 4 adds K/4 taps of each input.
            taps = np.prod(shape[2:])
            fan_in = shape[0] * taps / 4 if "conv_tr" in name else shape[1] * taps
            value = rng.normal(0.0, 1.0 / math.sqrt(fan_in), shape)
        state[name] = value.astype(np.float16).astype(np.float32)
    return state


def test_the_state_table_counts_what_the_published_package_holds():
    shapes = state_shapes(FULL)
    assert len(shapes) == 533
    assert sum(int(np.prod(s)) for s in shapes.values()) == 41_984_456


@pytest.mark.parametrize("which, index, value", [
    ("1d", (1, 0), 0.5403023), ("1d", (1, 256), 0.8414710), ("1d", (100, 10), 0.8421000),
    ("1d", (1343, 255), 0.9909953), ("1d", (1343, 511), 0.1338966),
    ("2d", (0, 3, 5), -0.9589243), ("2d", (1, 3, 5), 0.2836622), ("2d", (2, 0, 100), -0.9285823),
    ("2d", (256, 5, 0), -0.9589243), ("2d", (258, 7, 9), 0.2287748),
    ("2d", (255, 2, 335), 0.9993521),
])
def test_positional_tables_at_known_points(which, index, value):
    table = ref.sin_embedding_1d(1344, 512) if which == "1d" else ref.sin_embedding_2d(512, 8, 336)
    assert table[index] == pytest.approx(value, abs=6e-8)


def test_erf_follows_the_library_function():
    x = np.concatenate([np.linspace(-9.0, 9.0, 36001), [0.0, 1e-300, -1e-8, 30.0, -np.inf]])
    expected = np.array([math.erf(v) for v in x])
    assert np.abs(ref._erf(x) - expected).max() < 1e-14


def _reflect(x, i):
    """x at index i of its reflection about the first and last samples."""
    n = x.shape[-1]
    i = np.abs(i)
    return x[..., np.where(i > n - 1, 2 * (n - 1) - i, i)]


def test_spectrogram_equals_the_windowed_dft_of_reflected_frames():
    rng = np.random.default_rng(1)
    length = 5000  # not a multiple of the hop: the right padding is longer
    mix = rng.normal(size=(2, length))
    cac = ref.cac_spectrogram(mix)
    frames = math.ceil(length / 1024)
    assert cac.shape == (4, 2048, frames)
    n = np.arange(4096)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / 4096)
    bins = np.array([0, 1, 2, 7, 500, 1023, 1024, 2046, 2047])
    basis = np.exp(-2j * np.pi * np.outer(n, bins) / 4096)
    for j in range(frames):
        frame = _reflect(mix, j * 1024 - 1536 + n)  # (2, 4096)
        z = (frame * window) @ basis / 64
        for c in range(2):
            np.testing.assert_allclose(cac[2 * c, bins, j], z[c].real, atol=1e-12)
            np.testing.assert_allclose(cac[2 * c + 1, bins, j], z[c].imag, atol=1e-12)


@pytest.mark.parametrize("length", [5000, 6144, 44100])
def test_inverse_returns_the_signal_but_the_dropped_nyquist_bins(length):
    """Frame j covers samples [1024j - 1536, 1024j + 2560); the inverse
    counts two dropped frames at each end in its envelope (1.5), so a sample
    comes back scaled by the squared windows of the kept frames over it (1
    wherever four kept frames overlap), less the Nyquist bin each frame lost."""
    rng = np.random.default_rng(2)
    mix = rng.normal(size=(2, length))
    back = ref.istft(ref.cac_to_complex(ref.cac_spectrogram(mix)), length)
    frames = math.ceil(length / 1024)
    n = np.arange(4096)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / 4096)
    alternating = (-1.0) ** n
    expected = np.zeros_like(mix)
    gain = np.zeros(length)
    for j in range(frames):
        start = 1024 * j - 1536
        frame = _reflect(mix, start + n)
        nyquist = (frame * window * alternating).sum(axis=-1, keepdims=True) / 4096
        inside = (start + n >= 0) & (start + n < length)
        kept = window * (window * frame - alternating * nyquist)
        expected[:, start + n[inside]] += kept[:, inside] / 1.5
        gain[start + n[inside]] += window[inside] ** 2 / 1.5
    assert np.all(np.abs(gain[1536:frames * 1024 - 1536] - 1) < 1e-12)
    np.testing.assert_allclose(back, expected, atol=1e-12)


@pytest.mark.parametrize("shape, axis, stride, pad, dilation", [
    ((23, 3, 5), 0, 4, (2, 2), 1),   # the encoders' main convolution
    ((2, 19, 5), 1, 4, (2, 2), 1),   # the same along frequency
    ((17, 1, 6), 0, 1, (2, 2), 2),   # the residual branch's dilated one
    ((9, 2, 4), 0, 1, (1, 1), 1),    # the time decoder's rewrite
])
def test_convolution_is_the_sum_over_taps_of_the_padded_input(shape, axis, stride, pad, dilation):
    rng = np.random.default_rng(7)
    x = rng.normal(size=shape)
    w = rng.normal(size=(3, shape[-1], 3 if dilation > 1 or stride == 1 else 8))
    b = rng.normal(size=3)
    got = ref._conv(x, w, b, axis=axis, stride=stride, pad=pad, dilation=dilation)
    xm = np.moveaxis(x, axis, 0)
    padded = np.concatenate([np.zeros((pad[0],) + xm.shape[1:]), xm,
                             np.zeros((pad[1],) + xm.shape[1:])])
    count = (padded.shape[0] - dilation * (w.shape[2] - 1) - 1) // stride + 1
    want = np.zeros((count,) + xm.shape[1:-1] + (3,))
    for i in range(count):
        for o in range(3):
            for k in range(w.shape[2]):
                want[i, ..., o] += padded[i * stride + k * dilation] @ w[o, :, k]
            want[i, ..., o] += b[o]
    np.testing.assert_allclose(got, np.moveaxis(want, 0, axis), atol=1e-12)


@pytest.mark.parametrize("shape, axis", [((5, 3), 0), ((4, 6, 3), 1)])
def test_transposed_convolution_spreads_each_input_over_its_kernel(shape, axis):
    rng = np.random.default_rng(8)
    x = rng.normal(size=shape)
    w = rng.normal(size=(shape[-1], 2, 8))
    b = rng.normal(size=2)
    got = ref._conv_transpose(x, w, b, axis=axis, stride=4)
    xm = np.moveaxis(x, axis, 0)
    want = np.zeros((4 * (xm.shape[0] - 1) + 8,) + xm.shape[1:-1] + (2,)) + b
    for i in range(xm.shape[0]):
        for k in range(8):
            want[4 * i + k] += xm[i] @ w[:, :, k]
    np.testing.assert_allclose(got, np.moveaxis(want, 0, axis), atol=1e-12)


def test_3x3_convolution_runs_over_frequency_and_time():
    rng = np.random.default_rng(9)
    x = rng.normal(size=(5, 4, 3))  # (T, F, C)
    w = rng.normal(size=(2, 3, 3, 3))  # (Cout, C, over F, over T)
    b = rng.normal(size=2)
    padded = np.pad(x, ((1, 1), (1, 1), (0, 0)))
    want = np.zeros((5, 4, 2)) + b
    for t in range(5):
        for f in range(4):
            for i in range(3):
                for j in range(3):
                    want[t, f] += w[:, :, i, j] @ padded[t + j, f + i]
    np.testing.assert_allclose(ref._conv3x3(x, w, b), want, atol=1e-12)


class _ReadRecorder(dict):
    def __init__(self, state):
        super().__init__(state)
        self.read = set()

    def __getitem__(self, name):
        self.read.add(name)
        return super().__getitem__(name)


# One second: 44 frames; the time branch pads 11025, 2757 and 690 samples
# to multiples of 4 on the way down and cuts the same lengths on the way up.
REDUCED_TRACE = [
    ("input", (4, 2048, 44)), ("tinput", (2, 44100)),
    ("encoder.0", (16, 512, 44)), ("tencoder.0", (16, 11025)),
    ("encoder.1", (32, 128, 44)), ("tencoder.1", (32, 2757)),
    ("encoder.2", (64, 32, 44)), ("tencoder.2", (64, 690)),
    ("encoder.3", (128, 8, 44)), ("tencoder.3", (128, 173)),
    ("channel_upsampler", (32, 8, 44)), ("channel_upsampler_t", (32, 173)),
    ("crosstransformer", (32, 8, 44)), ("crosstransformer_t", (32, 173)),
    ("channel_downsampler", (128, 8, 44)), ("channel_downsampler_t", (128, 173)),
    ("decoder.0", (64, 32, 44)), ("tdecoder.0", (64, 690)),
    ("decoder.1", (32, 128, 44)), ("tdecoder.1", (32, 2757)),
    ("decoder.2", (16, 512, 44)), ("tdecoder.2", (16, 11025)),
]


@pytest.fixture(scope="module")
def reduced_state():
    return random_state(REDUCED)


# The last decoders give 4 (spectral) and 2 (temporal) channels per source.
@pytest.mark.parametrize("sources", [SIX[:4], SIX, SIX[3:4]], ids=["four", "six", "one"])
def test_reduced_network_stages_have_the_traced_shapes_and_use_every_tensor(sources):
    config = {**REDUCED, "sources": sources}
    every = random_state(config)
    state = _ReadRecorder(every)
    mix = np.random.default_rng(3).normal(0.0, 0.2, (2, 44100)).astype(np.float32)
    seen = []
    spec_out, wave_out = ref.network(config, state, mix,
                                     trace=lambda name, x: seen.append((name, x.shape)))
    s = len(sources)
    assert seen == REDUCED_TRACE + [("decoder.3", (4 * s, 2048, 44)),
                                    ("tdecoder.3", (2 * s, 44100))]
    assert spec_out.shape == (s, 4, 2048, 44) and wave_out.shape == (s, 2, 44100)
    assert np.isfinite(spec_out).all() and np.isfinite(wave_out).all()
    assert state.read == set(every)


@pytest.mark.parametrize("length", [30000, 100000])  # one short window; three, the last short
def test_separate_runs_the_reduced_network_over_a_track(reduced_state, length):
    track = np.random.default_rng(4).normal(0.0, 0.1, (2, length)).astype(np.float32)
    stems = ref.separate([(REDUCED, reduced_state)], [[1.0] * 4], track)
    assert stems.shape == (4, 2, length)
    assert np.isfinite(stems).all()


# ---- the split, with stand-ins for the network on windows of 8 samples

WINDOW = {"segment": Fraction(8, 44100)}  # 8 samples, hop 6, weights 1 2 3 4 4 3 2 1


def _normalised(track):
    mono = track.mean(axis=0)
    return (track - mono.mean()) / (mono.std(ddof=1) + 1e-8), mono.mean(), mono.std(ddof=1) + 1e-8


@pytest.mark.parametrize("length", [5, 8, 12, 14, 15, 20, 40])
def test_an_identity_network_gives_back_the_track(length):
    track = np.random.default_rng(length).normal(size=(2, length))

    def identity(kwargs, state, window):
        assert window.shape == (2, 8)
        return np.broadcast_to(window, (4, 2, 8))

    stems = ref.separate([(WINDOW, {})], [[1.0] * 4], track, run=identity)
    np.testing.assert_allclose(stems, np.broadcast_to(track, (4, 2, length)), atol=1e-12)


@pytest.mark.parametrize("length, windows, blend", [
    # shorter than a window: centred in it, zeros on both sides
    (5, [(-1, 7)], [1] * 5),
    # the short last chunk (12..14) takes its window from the audio before it,
    # and the rising half of the weights: 1, 2, 3
    (15, [(0, 8), (6, 14), (10, 18)],
     [1, 1, 1, 1, 1, 1, 4 / 3, 5 / 3, 2, 2, 2, 2, 7 / 3, 8 / 3, 3]),
    (12, [(0, 8), (5, 13)], [1, 1, 1, 1, 1, 1, 4 / 3, 5 / 3, 2, 2, 2, 2]),
])
def test_windows_and_their_blend(length, windows, blend):
    """The network stand-in answers k for its k-th window; the output is the
    weighted blend of those answers at each sample."""
    track = np.random.default_rng(5).normal(size=(2, length))
    x, mean, std = _normalised(track)
    seen = []

    def numbered(kwargs, state, window):
        seen.append(window.copy())
        return np.full((4, 2, 8), float(len(seen)))

    stems = ref.separate([(WINDOW, {})], [[1.0] * 4], track, run=numbered)
    padded = np.pad(x, ((0, 0), (8, 8)))
    assert len(seen) == len(windows)
    for got, (start, end) in zip(seen, windows):
        np.testing.assert_array_equal(got, padded[:, start + 8:end + 8])
    np.testing.assert_allclose((stems - mean) / std, np.broadcast_to(blend, stems.shape),
                               atol=1e-12)


@pytest.mark.parametrize("weights, expected", [
    # one member per source
    (np.eye(4), [10, 21, 32, 43]),
    (np.eye(6), [10, 21, 32, 43, 54, 65]),
    # every member for every source: the mean
    (np.ones((4, 4)), [25, 26, 27, 28]),
    # uneven weights, and a member with no weight at all
    ([[1, 0, 2, 1], [1, 1, 0, 3], [0, 0, 0, 0], [2, 1, 2, 0]],
     [(10 + 20 + 2 * 40) / 4, (21 + 41) / 2, (2 * 12 + 2 * 42) / 4, (13 + 3 * 23) / 4]),
])
def test_bag_weights_each_source_over_its_members(weights, expected):
    """Member k answers 10(k+1) + s for source s, everywhere."""
    track = np.random.default_rng(6).normal(size=(2, 20))
    _, mean, std = _normalised(track)
    count = len(expected)
    kwargs = {**WINDOW, "sources": SIX[:count]}

    def member(kwargs, state, window):
        return np.broadcast_to((10 * state["k"] + np.arange(count))[:, None, None], (count, 2, 8))

    members = [(kwargs, {"k": k + 1}) for k in range(len(weights))]
    stems = ref.separate(members, weights, track, run=member)
    np.testing.assert_allclose((stems - mean) / std,
                               np.broadcast_to(np.array(expected, float)[:, None, None],
                                               stems.shape), atol=1e-12)
