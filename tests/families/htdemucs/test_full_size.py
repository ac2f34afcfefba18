"""The published configuration on random weights, in two to three minutes
(most of it the NumPy reference): the package's structure, the converted
graph's weights, and one published-size window through ONNX Runtime against
the reference."""
from fractions import Fraction

import onnx
from onnx import numpy_helper

from converter_support import convert, largest_difference  # the path first
import make_package  # noqa: E402
from package import read_package  # noqa: E402

PARAMETERS = 41_984_456
ATTENTION_LAYERS = 10  # 5 per stream
HEADS = 8


def test_published_configuration(tmp_path):
    path = tmp_path / "955717e8.th"
    make_package.make_package(str(path), "full", seed=7)
    kwargs, state = read_package(str(path))
    assert kwargs == make_package.config_kwargs("full")
    assert kwargs["segment"] == Fraction(39, 5)
    assert len(state) == 533 and sum(v.size for v in state.values()) == PARAMETERS
    del state

    result = convert(tmp_path / "set", path)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    model_path = tmp_path / "set" / "955717e8.onnx"
    model = onnx.load(str(model_path))
    floats = [numpy_helper.to_array(i) for i in model.graph.initializer
              if i.data_type == onnx.TensorProto.FLOAT]
    tables = [a for a in floats if a.shape in ((1, 2688, 512), (1, 1344, 512))]
    assert sorted(a.shape for a in tables) == [(1, 1344, 512), (1, 2688, 512)]
    weights = [a for a in floats if a.size > 1 and not any(a is t for t in tables)]
    # Every tensor of the package once; each in_proj's weight and bias split
    # into q, k and v of every head: 2 tensors become 6 * HEADS.
    assert len(weights) == 533 + (6 * HEADS - 2) * ATTENTION_LAYERS
    assert sum(a.size for a in weights) == PARAMETERS
    del model, floats, tables, weights

    differences = largest_difference(path, model_path, tmp_path)
    print(f"\nfull configuration, largest difference / peak: {differences}")
    # Float32 rounding is near 1e-6; a wrong block is off by far more.
    assert all(d <= 1e-3 for d in differences.values()), differences
