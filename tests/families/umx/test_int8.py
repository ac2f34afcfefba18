"""8-bit stem models: the quantization arithmetic, the NumPy model of ONNX
Runtime's 8-bit ops against the runtime itself, and convert_checkpoint
--int8's report and refusal."""

import copy
import math
import os
import re
import subprocess
import sys

import numpy as np
import onnx
import pytest
from onnx import TensorProto, helper, numpy_helper

from checkpoint_reader import read_state_dict
from checkpoint_writer import records_and_storages, state_dict_pickle, write_zip
from conftest import CONVERTER, ROOT, ZIP
from stem_graph import INPUT, INT8_LAYERS, OUTPUT, build_stem_model

sys.path.insert(0, os.path.join(ROOT, "tools"))
from graph_eval import agreement, evaluate, quantize, song  # noqa: E402

CONTRIB = "com.microsoft"

QUANTIZE_WEIGHTS = [
    # name, weights [out rows, in], expected int8, expected scales
    ("peak_maps_to_127", [[1.27, -0.635, 0.01]], [[127, -64, 1]], [0.01]),
    # scale 0.25, exact in binary: x.5 steps are true ties
    ("half_rounds_to_even", [[31.75, 0.625, 0.875, -0.625]], [[127, 2, 4, -2]], [0.25]),
    ("negative_peak", [[-2.54, 0.03]], [[-127, 2]], [0.02]),
    ("rows_scaled_apart", [[1.27, 0.0], [0.0, 0.127]], [[127, 0], [0, 127]], [0.01, 0.001]),
    ("zero_row_gets_scale_1", [[0.0, 0.0], [0.5, -0.5]], [[0, 0], [127, -127]],
     [1.0, 0.5 / 127]),
]


@pytest.mark.parametrize("name,w,q,scale", QUANTIZE_WEIGHTS, ids=[c[0] for c in QUANTIZE_WEIGHTS])
def test_weights_quantize_per_row(name, w, q, scale):
    got_q, got_scale = quantize.quantize_weights(np.array(w), axis=0)
    assert got_q.dtype == np.int8 and got_scale.dtype == np.float32
    np.testing.assert_allclose(got_scale, np.float32(scale), rtol=1e-7)
    assert np.array_equal(got_q, q)
    # Transposed, with the channels as columns, the same numbers come out.
    got_qt, got_scale_t = quantize.quantize_weights(np.array(w).T, axis=1)
    assert np.array_equal(got_qt.T, got_q) and np.array_equal(got_scale_t, got_scale)


DYNAMIC = [
    # name, x, expected q, expected zero point (the scale follows the range)
    ("positive_only", [0.0, 1.0, 2.55], [0, 100, 255], 0),
    ("negative_only", [-2.55, -1.0, 0.0], [0, 155, 255], 255),
    ("mixed", [-1.0, 0.0, 1.55], [0, 100, 255], 100),
    ("zero_is_exact", [-0.3, 0.0, 2.25], [0, 30, 255], 30),
    ("all_zero", [0.0, 0.0], [0, 0], 0),
]


@pytest.mark.parametrize("name,x,q,zp", DYNAMIC, ids=[c[0] for c in DYNAMIC])
def test_dynamic_quantize_linear(name, x, q, zp):
    got_q, scale, got_zp = quantize.dynamic_quantize_linear(np.array(x))
    assert got_zp == zp and got_q.dtype == np.uint8
    assert np.array_equal(got_q, q)
    assert (scale - (max(x + [0]) - min(x + [0])) / 255) <= 1e-7 or max(x) == min(x) == 0
    assert np.all(np.abs((got_q.astype(float) - got_zp) * scale - x) <= scale / 2 + 1e-9)


SNR = [
    ("equal", [1.0, 2.0], [1.0, 2.0], math.inf),
    ("silent_reference", [0.0, 0.0], [0.0, 1.0], -math.inf),
    ("tenth_amplitude_error", [1.0, -1.0], [1.1, -0.9], 20.0),
    ("both_silent", [0.0], [0.0], math.inf),
]


@pytest.mark.parametrize("name,f,q,db", SNR, ids=[c[0] for c in SNR])
def test_snr_db(name, f, q, db):
    assert agreement.snr_db(np.array(f), np.array(q)) == pytest.approx(db)


def test_floor_and_messages():
    assert agreement.acceptable(agreement.FLOOR_DB) and not agreement.acceptable(29.99)
    assert not agreement.acceptable(float("nan"))
    assert agreement.report_line("vocals", 41.24) == "vocals: int8 agrees with float to 41.2 dB"
    assert "below the 30 dB floor" in agreement.refusal("vocals", 12.0)


# The runtime against the NumPy model, op by op and for a whole stem model.

def run_graph(model, inputs, work_dir):
    """The outputs of `model` (its inputs of fixed shape) as ONNX Runtime
    computes them, through the run_graph test program."""
    program = os.environ.get("OMBRELT_RUN_GRAPH")
    if not program:
        pytest.skip("OMBRELT_RUN_GRAPH names no run_graph program (CTest sets it)")
    work_dir = str(work_dir)
    os.makedirs(work_dir, exist_ok=True)
    path = os.path.join(work_dir, "model.onnx")
    onnx.save(model, path)
    for sub in ("in", "out"):
        os.makedirs(os.path.join(work_dir, sub), exist_ok=True)
    for name, value in inputs.items():
        np.ascontiguousarray(value, np.float32).tofile(os.path.join(work_dir, "in", name + ".f32"))
    result = subprocess.run([program, path, os.path.join(work_dir, "in"),
                             os.path.join(work_dir, "out")], capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr
    shapes = {o.name: [d.dim_value for d in o.type.tensor_type.shape.dim]
              for o in model.graph.output}
    return {name: np.fromfile(os.path.join(work_dir, "out", name + ".f32"),
                              np.float32).reshape(shape) for name, shape in shapes.items()}


def one_node_model(node, inputs, outputs, initializers):
    graph = helper.make_graph(
        [node], "op", [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs],
        initializer=[numpy_helper.from_array(a, n) for n, a in initializers.items()])
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17),
                                                   helper.make_opsetid(CONTRIB, 1)])


def matmul_case(shape, k_out, seed):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(shape) * 3 + 1
    w_q, scale = quantize.quantize_weights(rng.standard_normal((shape[-1], k_out)), axis=1)
    node = helper.make_node("DynamicQuantizeMatMul", ["x", "w", "s", "z", "b"], ["y"],
                            domain=CONTRIB)
    inits = {"w": w_q, "s": scale, "z": np.zeros(k_out, np.int8),
             "b": rng.standard_normal(k_out).astype(np.float32)}
    return one_node_model(node, [("x", shape)], [("y", list(shape[:-1]) + [k_out])], inits), x


def lstm_case(seq, batch, size, hidden, direction, seed):
    rng = np.random.default_rng(seed)
    dirs = 2 if direction == "bidirectional" else 1
    # Steps and batch rows of different ranges: per-tensor, per-step and
    # per-row quantization of them all give different numbers.
    x = (rng.standard_normal((seq, batch, size)) * rng.uniform(0.1, 5, (seq, 1, 1))
         * rng.uniform(0.2, 3, (1, batch, 1)) + 0.3)
    pairs_w = [quantize.quantize_weights(rng.uniform(-1, 1, (4 * hidden, size)), 0)
               for _ in range(dirs)]
    pairs_r = [quantize.quantize_weights(rng.uniform(-1, 1, (4 * hidden, hidden)), 0)
               for _ in range(dirs)]
    inits = {"w": np.stack([p[0].T for p in pairs_w]), "r": np.stack([p[0].T for p in pairs_r]),
             "b": rng.uniform(-0.5, 0.5, (dirs, 8 * hidden)).astype(np.float32),
             "ws": np.stack([p[1] for p in pairs_w]), "wz": np.zeros((dirs, 4 * hidden), np.int8),
             "rs": np.stack([p[1] for p in pairs_r]), "rz": np.zeros((dirs, 4 * hidden), np.int8)}
    node = helper.make_node("DynamicQuantizeLSTM",
                            ["x", "w", "r", "b", "", "", "", "", "ws", "wz", "rs", "rz"],
                            ["y"], domain=CONTRIB, hidden_size=hidden, direction=direction)
    return one_node_model(node, [("x", [seq, batch, size])],
                          [("y", [seq, dirs, batch, hidden])], inits), x


OPS = [
    # name, (model, input)
    ("matmul_2d", lambda: matmul_case((7, 12), 5, 1)),
    ("matmul_3d_one_scale_for_all", lambda: matmul_case((4, 3, 12), 6, 2)),
    ("lstm_forward_batch_1", lambda: lstm_case(5, 1, 6, 4, "forward", 3)),
    ("lstm_bidirectional_batch_1", lambda: lstm_case(5, 1, 6, 4, "bidirectional", 4)),
    # Batches split over the runtime's two threads: rows [0, 2) and [2, 3).
    ("lstm_bidirectional_batch_3", lambda: lstm_case(6, 3, 5, 4, "bidirectional", 5)),
    ("lstm_bidirectional_batch_8", lambda: lstm_case(4, 8, 6, 4, "bidirectional", 6)),
    ("lstm_reverse_batch_5", lambda: lstm_case(4, 5, 40, 16, "reverse", 7)),
]


@pytest.mark.parametrize("name,make", OPS, ids=[c[0] for c in OPS])
def test_numpy_model_of_8_bit_op_matches_runtime(tmp_path, name, make):
    model, x = make()
    x = x.astype(np.float32)
    runtime = run_graph(model, {"x": x}, tmp_path)["y"]
    modelled = evaluate.run(model, {"x": x}, threads=2)["y"]
    # Exact up to float32 rounding; a quantization step flipped by it would
    # cost some 60 dB, a wrong model of the activations' scales far more.
    assert agreement.snr_db(runtime, modelled) > 100


def with_blocks(model, blocks):
    """`model` with its open first axis fixed (run_graph wants fixed shapes)."""
    model = copy.deepcopy(model)
    for value in list(model.graph.input) + list(model.graph.output):
        value.type.tensor_type.shape.dim[0].dim_value = blocks
    return model


@pytest.mark.parametrize("blocks", [1, 3])
def test_numpy_model_of_8_bit_stem_matches_runtime(tmp_path, blocks):
    weights = read_state_dict(ZIP)
    x = {INPUT: song.demo_magnitudes(blocks)}
    float_model = build_stem_model(weights)
    int8_model = build_stem_model(weights, int8=INT8_LAYERS)
    assert {n.op_type for n in int8_model.graph.node} >= {"DynamicQuantizeLSTM",
                                                         "DynamicQuantizeMatMul"}
    float_np = evaluate.run(float_model, x)[OUTPUT]
    int8_np = evaluate.run(int8_model, x, threads=2)[OUTPUT]
    float_rt = run_graph(with_blocks(float_model, blocks), x, tmp_path / "f")[OUTPUT]
    int8_rt = run_graph(with_blocks(int8_model, blocks), x, tmp_path / "q")[OUTPUT]
    int8_vs_float = agreement.snr_db(float_np, int8_np)
    model_vs_runtime = agreement.snr_db(int8_rt, int8_np)
    print(f"blocks {blocks}: NumPy model vs runtime {model_vs_runtime:.1f} dB, "
          f"int8 vs float {int8_vs_float:.1f} dB (runtime: {agreement.snr_db(float_rt, int8_rt):.1f})")
    assert agreement.snr_db(float_rt, float_np) > 90
    # The model's residue (float32 rounding flipping a quantization step here
    # and there) is far below what 8 bits cost.
    assert model_vs_runtime > int8_vs_float + 10


# The converter.

def converter(*args, cwd):
    return subprocess.run([sys.executable, "-B", CONVERTER] + list(args), cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def test_int8_conversion_reports_and_writes_8_bit_model(tmp_path):
    result = converter("--int8", ZIP, "umxl_bass.onnx", cwd=tmp_path)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    match = re.fullmatch(r"umxl_bass: int8 agrees with float to (\d+\.\d) dB\n", result.stdout)
    assert match and float(match.group(1)) >= agreement.FLOOR_DB, result.stdout
    assert os.listdir(tmp_path) == ["umxl_bass.onnx"]
    model = onnx.load(str(tmp_path / "umxl_bass.onnx"))
    ops = [n.op_type for n in model.graph.node]
    assert ops.count("DynamicQuantizeLSTM") == 3 and ops.count("DynamicQuantizeMatMul") == 2
    assert "LSTM" not in ops and ops.count("MatMul") == 1  # fc1 stays float
    assert {(o.domain, o.version) for o in model.opset_import} == {("", 17), (CONTRIB, 1)}
    # The weights of the quantized layers are all 8-bit.
    kinds = {t.name: t.data_type for t in model.graph.initializer}
    assert all(kinds[n.input[1]] == TensorProto.INT8 for n in model.graph.node
               if n.domain == CONTRIB)


def test_float_conversion_prints_nothing(tmp_path):
    result = converter(ZIP, "umxl_bass.onnx", cwd=tmp_path)
    assert result.returncode == 0 and result.stdout == "" and result.stderr == ""
    assert all(n.domain == "" for n in onnx.load(str(tmp_path / "umxl_bass.onnx")).graph.node)


def dead_unit_with_huge_column(arrays):
    """fc2's unit 0 never passes its ReLU, so fc3's column 0 is never read;
    a huge weight there, in every row of fc3, leaves the float model as it
    was but rounds the row's other weights to 0 in 8 bits."""
    arrays["bn2.bias"] = arrays["bn2.bias"].copy()
    arrays["bn2.bias"][0] = -1e4
    arrays["fc3.weight"] = arrays["fc3.weight"].copy()
    arrays["fc3.weight"][:, 0] = 1e4


def test_badly_quantizable_checkpoint_is_refused(tmp_path):
    arrays = read_state_dict(ZIP)
    dead_unit_with_huge_column(arrays)
    records, storages = records_and_storages(arrays)
    write_zip(str(tmp_path / "huge.pth"), state_dict_pickle(records), storages, top="vocals")
    (tmp_path / "out").mkdir()
    # The float model converts; the 8-bit one is refused, and nothing is left.
    assert converter("huge.pth", "out/float.onnx", cwd=tmp_path).returncode == 0
    result = converter("--int8", "huge.pth", "out/umxl_vocals.onnx", cwd=tmp_path)
    assert result.returncode == 1 and result.stdout == ""
    assert re.fullmatch(r"convert_checkpoint: huge.pth: int8 agrees with float to "
                        r"only -?\d+\.\d dB, below the 30 dB floor; nothing written\n",
                        result.stderr), result.stderr
    assert os.listdir(tmp_path / "out") == ["float.onnx"]
    assert sorted(os.listdir(tmp_path)) == ["huge.pth", "out"]


def test_usage(tmp_path):
    for args in (["--int8"], ["--int8", ZIP], ["--int8", ZIP, "a.onnx", "b.onnx"]):
        result = converter(*args, cwd=tmp_path)
        assert result.returncode == 2 and result.stderr.startswith("usage:"), args
    assert os.listdir(tmp_path) == []
