"""The published configuration on random weights (about a minute): the
package's structure, the converted graph's weights and interface, one
published-size window through ONNX Runtime, and the full-width network
against the NumPy reference on a one-second window (the reference needs
minutes for a published-size one)."""
from fractions import Fraction

import numpy as np
import onnx
from onnx import numpy_helper

from converter_support import convert, largest_difference, music_like, run_graph  # the path first
import make_package  # noqa: E402
import reference_forward  # noqa: E402
from package import read_package  # noqa: E402

PARAMETERS = 41_984_456
ATTENTION_LAYERS = 10  # 5 per stream


def test_published_structure_and_window(tmp_path):
    path = tmp_path / "955717e8.th"
    make_package.make_package(str(path), "full", seed=7)
    kwargs, state = read_package(str(path))
    assert kwargs == make_package.config_kwargs("full")
    assert kwargs["segment"] == Fraction(39, 5)
    assert len(state) == 533 and sum(v.size for v in state.values()) == PARAMETERS
    del state

    result = convert(tmp_path / "set", path)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    model = onnx.load(str(tmp_path / "set" / "955717e8.onnx"))
    floats = [numpy_helper.to_array(i) for i in model.graph.initializer
              if i.data_type == onnx.TensorProto.FLOAT]
    tables = [a for a in floats if a.shape in ((1, 2688, 512), (1, 1344, 512))]
    assert sorted(a.shape for a in tables) == [(1, 1344, 512), (1, 2688, 512)]
    weights = [a for a in floats if a.size > 1 and not any(a is t for t in tables)]
    # Every tensor of the package once; each in_proj split into q, k and v.
    assert len(weights) == 533 + 4 * ATTENTION_LAYERS
    assert sum(a.size for a in weights) == PARAMETERS
    del model, floats, tables, weights

    mix = music_like(343980, seed=3)
    spec = reference_forward.cac_spectrogram(mix.astype(np.float64))
    assert spec.shape == (4, 2048, 336)
    out = run_graph(tmp_path / "set" / "955717e8.onnx", {"mix": mix[None], "spec": spec[None]},
                    str(tmp_path))
    assert out["spec_out"].size == 4 * 4 * 2048 * 336 and out["wave_out"].size == 4 * 2 * 343980
    for name, value in out.items():
        assert np.isfinite(value).all() and np.abs(value).max() > 0, name


def test_full_width_network_agrees_with_the_reference(tmp_path):
    path = tmp_path / "955717e8.th"
    make_package.make_package(str(path), "full", seed=8, segment=Fraction(1))
    result = convert(tmp_path / "set", path)
    assert result.returncode == 0, result.stderr
    differences = largest_difference(path, tmp_path / "set" / "955717e8.onnx", tmp_path)
    print(f"\nfull configuration, 1 s window, largest difference / peak: {differences}")
    assert all(d <= 1e-3 for d in differences.values()), differences
