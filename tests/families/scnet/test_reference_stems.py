"""Self-checks of the NumPy reference of the separation procedure, with
stand-in networks whose outputs are known: the windows a track is cut into
and their padding, the fades, the normalisation, and the command."""

import json
import os
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "..", "tools", "torch_archive")]
import reference_stems as rs  # noqa: E402
import reference_weights  # noqa: E402
from checkpoint_writer import write_checkpoint  # noqa: E402


def track(length, seed=0):
    rng = np.random.default_rng(seed)
    return 0.3 * rng.standard_normal((2, length)) + 0.05


def scaled_copies(window):
    """A network that gives the window back, times 1, 2, -1 and 0."""
    return np.stack([window, 2 * window, -window, 0 * window])


# (length, chunk, overlap): under one window, up to twice the border (no
# border padding), just past it, and long; odd lengths throughout.
LENGTHS = [(37, 100, 4), (150, 100, 4), (151, 100, 4), (1001, 100, 4), (1001, 100, 3),
           (101, 100, 2), (333, 100, 2), (999, 97, 2), (250, 100, 1)]


@pytest.mark.parametrize("length, chunk, overlap", LENGTHS)
def test_a_network_that_copies_its_window_gives_back_the_track(length, chunk, overlap):
    x = track(length, seed=length)
    mean = x.mean()
    stems = rs.separate(x, chunk, overlap, scaled_copies)
    np.testing.assert_allclose(stems, [x, 2 * x - mean, 2 * mean - x, np.full_like(x, mean)],
                               atol=1e-12)


def test_geometry_of_the_published_window():
    assert rs.geometry(485100, 4) == (121275, 363825, 48510)
    assert rs.geometry(485100, 2) == (242550, 242550, 48510)
    assert rs.geometry(485100, 1) == (485100, 0, 0)
    with pytest.raises(ValueError):
        rs.geometry(485100, 5)


def test_windows_of_twenty_seconds_at_the_published_size():
    # 882000 samples > 2 * 363825: padded by the border on both sides.
    plan = rs.windows(882000 + 2 * 363825, 485100, 4)
    assert [p[0] for p in plan] == [k * 121275 for k in range(14)]
    assert [(p[1], p[2]) for p in plan[9:]] == [
        (485100, None), (396900, "reflect"), (275625, "reflect"), (154350, "zeros"),
        (33075, "zeros")]
    assert [(p[3], p[4]) for p in (plan[0], plan[1], plan[-1])] == [
        (True, False), (False, False), (False, True)]


def test_border_and_window_padding_reflect_the_normalised_track():
    x = track(200, seed=1)
    seen = []
    stems = rs.separate(x, 100, 4, lambda w: seen.append(w) or scaled_copies(w))
    assert stems.shape == (4, 2, 200)
    z = (x - x.mean()) / x.mean(axis=0).std()

    def reflected(i):  # the track reflected by 75 on both sides, edge kept once
        i -= 75
        i = -i if i < 0 else i
        return z[:, 2 * 199 - i if i > 199 else i]

    assert len(seen) == 14  # (200 + 150) / 25
    for k, start, real in [(0, 0, 100), (11, 275, 75), (12, 300, 50)]:
        expected = np.stack([reflected(start + j) for j in range(real)], axis=1)
        np.testing.assert_allclose(seen[k][:, :real], expected, atol=1e-12)
    # 75 real samples of 100: the rest their reflection; 50: zeros.
    np.testing.assert_allclose(seen[11][:, 75:], seen[11][:, 73:48:-1], atol=1e-12)
    assert not seen[12][:, 50:].any()


def index_network(counter):
    """A network that answers window k with k + 1 everywhere."""
    def run(window):
        counter.append(None)
        return np.full((4,) + window.shape, float(len(counter)))
    return run


def test_fades_first_window_without_fade_in_last_without_fade_out():
    # chunk 100, overlap 2: step 50, fade 10; 80 samples are not border-
    # padded, windows at 0 (80 real samples) and 50 (30, zero-padded).
    x = track(80)
    out = rs.demix((x - x.mean()) / x.std(), 100, 2, index_network([]))[0, 0]
    ramp = np.linspace(0.0, 1.0, 10)
    np.testing.assert_allclose(out[:50], 1.0)  # the first window alone, no fade-in
    np.testing.assert_allclose(out[50:60], (1.0 + 2.0 * ramp) / (1.0 + ramp))
    np.testing.assert_allclose(out[60:], 1.5)
    # One window, both first and last: its own value from the first sample.
    np.testing.assert_allclose(rs.demix(x[:, :50], 100, 2, index_network([])), 1.0)


@pytest.mark.parametrize("length, chunk, overlap", LENGTHS)
def test_no_sample_is_left_without_weight(length, chunk, overlap):
    # A network that answers ones: every sample 1 after the division, which
    # a sample of zero weight (0 / 0 -> 0) is not.
    x = track(length)
    out = rs.demix(x, chunk, overlap, lambda w: np.ones((4,) + w.shape))
    np.testing.assert_allclose(out, 1.0)


def test_normalisation_uses_the_biased_deviation_of_the_channel_mean():
    x = track(500, seed=4)
    x[1] *= 3.0
    mono = x.mean(axis=0)
    std = np.sqrt(((mono - mono.mean()) ** 2).mean())
    stems = rs.separate(x, 100, 4, lambda w: np.ones((4,) + w.shape))
    np.testing.assert_allclose(stems, mono.mean() + std, rtol=1e-12)


def test_silence_gives_silence():
    # Zero deviation: the normalised track is NaN, and NaN becomes 0.
    stems = rs.separate(np.zeros((2, 300)), 100, 4, scaled_copies)
    assert stems.shape == (4, 2, 300) and not stems.any()


@pytest.mark.parametrize("given, dims", [
    ("scnet", [4, 32, 64, 128]), ("scnet_large", [4, 64, 128, 256]),
    (None, [4, 64, 128, 256]),  # recognised by the checkpoint's widths
    ('{"dims": [4, 8, 12, 16]}', [4, 8, 12, 16]),
])
def test_configuration_by_name_json_or_widths(given, dims):
    state = {"encoder.0.SDlayer.convs.0.weight": np.zeros((64, 4, 3, 1))}
    assert rs.config_of(given, state)["dims"] == dims


def test_the_command_writes_the_stems_of_a_checkpoint(tmp_path):
    config = {"dims": [4, 8, 12, 16], "num_dplayer": 2}
    state = reference_weights.random_state(config, seed=3)
    write_checkpoint(str(tmp_path / "small.ckpt"), state)
    x = track(5000, seed=2).astype(np.float32)
    x.T.tofile(str(tmp_path / "in.f32"))
    rs.main([str(tmp_path / "out"), str(tmp_path / "in.f32"), str(tmp_path / "small.ckpt"),
             "--chunk", "3000", "--overlap", "2", "--config", json.dumps(config)])
    want = rs.separate(x, 3000, 2, rs.network_run(config, state))
    for name, stem in zip(("drums", "bass", "other", "vocals"), want):
        got = np.fromfile(str(tmp_path / "out" / f"{name}.f32"), "<f4").reshape(-1, 2).T
        np.testing.assert_allclose(got, stem, rtol=1e-6, atol=1e-6 * np.abs(want).max())
