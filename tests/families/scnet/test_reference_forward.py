"""Self-checks of the NumPy reference of SCNet: its tables against the
published model's, its transforms and layers against direct formulas and
their inverses, and the shapes of every stage of the large model."""

import math
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_forward as ref  # noqa: E402
import reference_weights  # noqa: E402

SMALL, LARGE = ref.CONFIGS["scnet"], ref.CONFIGS["scnet_large"]


@pytest.mark.parametrize("config, prefix, parameters", [
    (LARGE, "", 42_181_232), (SMALL, "", 10_578_768),
    (LARGE, "encoder.0.", 87_936), (LARGE, "encoder.1.", 512_256),
    (LARGE, "encoder.2.", 2_040_320), (LARGE, "decoder.0.", 3_113_856),
    (LARGE, "decoder.1.", 778_688), (LARGE, "decoder.2.", 171_184),
    (LARGE, "separation_net.dp_modules.0.", 2_369_024),
    (LARGE, "separation_net.dp_modules.5.", 9_456_640),
    (SMALL, "encoder.0.", 24_000), (SMALL, "decoder.2.", 48_752),
    (SMALL, "separation_net.dp_modules.3.", 2_369_024),
])
def test_the_state_table_holds_the_published_parameters(config, prefix, parameters):
    shapes = reference_weights.state_shapes(config)
    assert len(shapes) == 372
    assert sum(int(np.prod(s)) for n, s in shapes.items() if n.startswith(prefix)) == parameters


# (start, rows in, below, above, rows out) of the three bands of each level,
# as the published models have them.
BANDS = {
    "scnet_large": [
        (2049, [(0, 462, 1, 1, 462), (462, 762, 1, 1, 191), (1224, 825, 3, 4, 52)]),
        (705, [(0, 159, 1, 1, 159), (159, 262, 1, 1, 66), (421, 284, 2, 2, 18)]),
        (243, [(0, 55, 1, 1, 55), (55, 91, 0, 1, 23), (146, 97, 7, 8, 7)]),
    ],
    "scnet": [
        (2049, [(0, 359, 1, 1, 359), (359, 803, 0, 1, 201), (1162, 887, 4, 5, 56)]),
        (616, [(0, 108, 1, 1, 108), (108, 242, 1, 1, 61), (350, 266, 3, 3, 17)]),
        (186, [(0, 33, 1, 1, 33), (33, 73, 1, 2, 19), (106, 80, 0, 0, 5)]),
    ],
}


@pytest.mark.parametrize("name", sorted(BANDS))
def test_band_plans_are_the_published_models(name):
    rows = 2049
    for level_rows, expected in BANDS[name]:
        assert rows == level_rows
        plan = ref.band_plan(ref.CONFIGS[name], rows)
        assert plan == expected
        rows = sum(p[4] for p in plan)
    assert rows == (85 if name == "scnet_large" else 57)


@pytest.mark.parametrize("length, frames", [
    (485100, 476), (882000, 864), (441000, 432),
    (65536, 66),  # a multiple of the hop is still padded, by a whole hop
    (44100, 46), (2048, 4), (1025, 4), (3072, 6),
])
def test_frame_counts_are_even_and_the_padding_never_empty(length, frames):
    padded = ref.padded_length(length, 1024)
    assert padded > length and padded % 1024 == 0 and (padded // 1024) % 2 == 1
    assert ref.frame_count(length) == frames


def _reflect(x, i):
    """x at index i of its reflection about both ends (edge not repeated)."""
    n = x.shape[-1]
    i = abs(i)
    return x[..., 2 * (n - 1) - i if i >= n else i]


def test_spectrogram_is_the_scaled_dft_of_rectangular_reflected_frames():
    rng = np.random.default_rng(3)
    chunk = rng.standard_normal((2, 5000))
    cac = ref.cac_spectrogram(chunk)
    padded = np.pad(chunk, ((0, 0), (0, ref.padded_length(5000, 1024) - 5000)))
    assert cac.shape == (4, 2049, ref.frame_count(5000))
    n = np.arange(4096)
    for c, k, m in [(0, 0, 0), (1, 2048, 3), (0, 37, 5), (1, 1000, 1)]:
        frame = np.array([_reflect(padded[c], 1024 * m + j - 2048) for j in n])
        z = (frame * np.exp(-2j * np.pi * k * n / 4096)).sum() / 64
        assert cac[2 * c, k, m] == pytest.approx(z.real, abs=1e-9)
        assert cac[2 * c + 1, k, m] == pytest.approx(z.imag, abs=1e-9)


@pytest.mark.parametrize("length", [2048, 5000, 9216, 44100])
def test_inverse_gives_back_the_chunk_whatever_dc_and_nyquist_carry_as_imaginary(length):
    rng = np.random.default_rng(length)
    chunk = rng.standard_normal((2, length))
    cac = ref.cac_spectrogram(chunk)
    # Four sources: the chunk itself, twice it, and two with imaginary
    # parts put where a real signal has none.
    out = np.concatenate([cac, 2 * cac, cac, cac])
    out[9, 0] += 5.0
    out[15, 2048] -= 3.0
    stems = ref.stems_of_cac(out, length)
    assert stems.shape == (4, 2, length)
    np.testing.assert_allclose(stems, np.stack([chunk, 2 * chunk, chunk, chunk]), atol=1e-12)


def test_frame_spectrum_is_the_orthonormal_real_dft_and_comes_back():
    rng = np.random.default_rng(1)
    x = rng.standard_normal((3, 2, 8))
    spec = ref.frames_to_spectrum(x)
    assert spec.shape == (6, 2, 5)
    t = np.arange(8)
    for k in (0, 3, 4):
        z = (x * np.exp(-2j * np.pi * k * t / 8)).sum(axis=-1) / math.sqrt(8)
        np.testing.assert_allclose(spec[:3, :, k], z.real, atol=1e-12)
        np.testing.assert_allclose(spec[3:, :, k], z.imag, atol=1e-12)
    spec[3:, :, 0] += 1.0  # no real signal has these
    spec[3:, :, 4] -= 2.0
    np.testing.assert_allclose(ref.spectrum_to_frames(spec), x, atol=1e-12)


def _sig(v):
    return 1.0 / (1.0 + math.exp(-v))


def test_lstm_gates_are_input_forget_cell_output_and_the_reverse_runs_backwards():
    # One unit, no input or recurrent weights: the gates are the biases, so
    # the cell after two steps is known by hand.
    i, f, g, o = 0.3, -0.7, 1.1, 0.5
    w = {}
    for suffix, bias in (("_l0", [i, f, g, o]), ("_l0_reverse", [0.0, 0.0, 0.0, 0.0])):
        w[f"l.weight_ih{suffix}"] = np.zeros((4, 1))
        w[f"l.weight_hh{suffix}"] = np.zeros((4, 1))
        w[f"l.bias_ih{suffix}"] = np.array(bias) / 2
        w[f"l.bias_hh{suffix}"] = np.array(bias) / 2
    c1 = _sig(i) * math.tanh(g)
    c2 = _sig(f) * c1 + c1
    out = ref.lstm(np.zeros((2, 1, 1)), ref._Weights(w), "l")
    np.testing.assert_allclose(out[:, 0, 0], [_sig(o) * math.tanh(c1), _sig(o) * math.tanh(c2)])
    # The reverse direction, given an input only at the last position, is
    # already moved at the first one.
    w["l.weight_ih_l0_reverse"] = np.array([[1.0], [0.0], [1.0], [0.0]])
    x = np.array([[[0.0]], [[0.0]], [[2.0]]])
    out = ref.lstm(x, ref._Weights(w), "l")
    c = _sig(2.0) * math.tanh(2.0)
    assert out[2, 0, 1] == pytest.approx(0.5 * math.tanh(c))
    assert out[0, 0, 1] != 0.0


@pytest.mark.parametrize("stride, kernel", [(1, 3), (4, 4), (16, 16), (2, 5)])
def test_transposed_row_convolution_is_the_adjoint_of_the_strided_one(stride, kernel):
    # <conv(x), y> == <x, conv_transpose(y)> for the same kernel, no bias:
    # each spreads exactly what the other gathers.
    rng = np.random.default_rng(kernel)
    weight = rng.standard_normal((5, 3, kernel, 1))
    x = rng.standard_normal((3, 4 * stride + kernel, 2))
    y_rows = (x.shape[1] - kernel) // stride + 1
    y = rng.standard_normal((5, y_rows, 2))
    forward = ref._conv_rows(x, weight, np.zeros(5), stride)
    back = ref._conv_transpose_rows(y, weight, np.zeros(3), stride)
    assert forward.shape == y.shape and back.shape[1] == (y_rows - 1) * stride + kernel
    assert (forward * y).sum() == pytest.approx((x[:, :back.shape[1]] * back).sum())
    # And one output of the strided convolution by hand.
    r = y_rows - 1
    want = sum(weight[:, c, j, 0] * x[c, r * stride + j, 1]
               for c in range(3) for j in range(kernel))
    np.testing.assert_allclose(forward[:, r, 1], want)


def test_3x3_and_frame_convolutions_pad_with_zeros_on_their_own_axes():
    rng = np.random.default_rng(4)
    x = rng.standard_normal((2, 4, 5))
    w3 = rng.standard_normal((3, 2, 3, 3))
    out = ref._conv3x3(x, w3, np.zeros(3))
    xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    for f, t in [(0, 0), (3, 4), (2, 1)]:
        np.testing.assert_allclose(out[:, f, t],
                                   np.einsum("ocij,cij->o", w3, xp[:, f:f + 3, t:t + 3]))
    w1 = rng.standard_normal((3, 2, 3))
    out = ref._conv_frames(x, w1, np.zeros(3))
    np.testing.assert_allclose(out[:, 2, 0], w1[:, :, 1] @ x[:, 2, 0] + w1[:, :, 2] @ x[:, 2, 1])
    depthwise = ref._depthwise_frames(x, rng.standard_normal((2, 1, 3)), np.zeros(2))
    assert depthwise.shape == x.shape


def test_large_model_stages_have_the_published_shapes_and_use_every_tensor(monkeypatch):
    # The published trace at a short chunk: every row count as published,
    # T frames (T/2 + 1 in the frames' spectrum).
    state = reference_weights.random_state(LARGE, seed=2)
    read, weight = set(), ref._Weights.__call__
    monkeypatch.setattr(ref._Weights, "__call__",
                        lambda w, name: read.add(name) or weight(w, name))
    shapes = {}
    length = 2048
    chunk = np.random.default_rng(0).standard_normal((2, length))
    stems = ref.forward(LARGE, state, chunk, trace=lambda n, a: shapes.__setitem__(n, a.shape))
    t = ref.frame_count(length)
    assert stems.shape == (4, 2, length)
    assert np.isfinite(stems).all() and np.abs(stems).max() > 0.1
    assert read == set(state)
    expected = {"enc0.band0": (64, 462, t), "enc0.band1": (64, 191, t),
                "enc0.band2": (64, 52, t), "enc0.skip": (64, 705, t), "enc0": (64, 705, t),
                "enc1": (128, 243, t), "enc2": (256, 85, t),
                "dp0": (256, 85, t), "fc0": (512, 85, t // 2 + 1),
                "dp1": (512, 85, t // 2 + 1), "fc1": (256, 85, t),
                "dp5": (512, 85, t // 2 + 1), "fc5": (256, 85, t),
                "dec0.fusion": (256, 85, t), "dec0": (128, 243, t),
                "dec1.fusion": (128, 243, t), "dec1": (64, 705, t),
                "dec2.fusion": (64, 705, t), "dec2": (16, 2049, t)}
    assert {k: shapes[k] for k in expected} == expected
