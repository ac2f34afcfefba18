"""The converter's layout tables against the published network's numbers,
its frame-axis FFT against NumPy's, and its graphs: the set's files and
interface, the same outputs in ONNX Runtime as in the NumPy evaluator the
8-bit agreement relies on, float and 8-bit, with windows batched."""
import hashlib
import json
import os

import numpy as np
import onnx
import pytest

from scnet_converter_support import convert, run_graph, write_checkpoint
import layout
from graph_eval import agreement, conv_ops, evaluate  # noqa: F401 (conv_ops registers)
from network_graph import real_fft_matrices

# Rows of each encoder level: per band (start, rows, low pad, high pad, rows out).
BANDS = {
    "scnet_large": [
        [(0, 462, 1, 1, 462), (462, 762, 1, 1, 191), (1224, 825, 3, 4, 52)],
        [(0, 159, 1, 1, 159), (159, 262, 1, 1, 66), (421, 284, 2, 2, 18)],
        [(0, 55, 1, 1, 55), (55, 91, 0, 1, 23), (146, 97, 7, 8, 7)]],
    "scnet": [
        [(0, 359, 1, 1, 359), (359, 803, 0, 1, 201), (1162, 887, 4, 5, 56)],
        [(0, 108, 1, 1, 108), (108, 242, 1, 1, 61), (350, 266, 3, 3, 17)],
        [(0, 33, 1, 1, 33), (33, 73, 1, 2, 19), (106, 80, 0, 0, 5)]],
}
PARAMETERS = {"scnet_large": 42181232, "scnet": 10578768}


@pytest.mark.parametrize("name", sorted(BANDS))
def test_published_configurations(name):
    config = layout.CONFIGS[name]
    got = [[(b.start, b.rows, b.pad_low, b.pad_high, b.out_rows) for b in level]
           for level in layout.levels(config)]
    assert got == BANDS[name]
    shapes = layout.expected_shapes(config)
    assert len(shapes) == 372 and layout.parameter_count(config) == PARAMETERS[name]
    assert layout.config_of_dims(layout.dims_of(shapes)) == config


# Window -> frames: a whole number of hops still gets a hop of padding, and
# the frame count is always even.
FRAMES = [(485100, 476), (882000, 864), (441000, 432), (65536, 66), (44100, 46), (1, 2)]


@pytest.mark.parametrize("chunk,frames", FRAMES)
def test_frames_of_a_window(chunk, frames):
    assert layout.frames(chunk) == frames


@pytest.mark.parametrize("frames", [2, 46, 476])
def test_frame_axis_fft_matrices(frames):
    rng = np.random.default_rng(frames)
    forward, inverse = real_fft_matrices(frames)
    x = rng.standard_normal((3, frames))
    z = np.fft.rfft(x, norm="ortho")
    assert np.allclose(x @ forward, np.concatenate([z.real, z.imag], axis=1), atol=1e-12)
    # Imaginary parts at bins 0 and T/2 are dropped, as a real inverse does.
    spectrum = rng.standard_normal((3, frames + 2))
    bins = frames // 2 + 1
    want = np.fft.irfft(spectrum[:, :bins] + 1j * spectrum[:, bins:], n=frames, norm="ortho")
    assert np.allclose(spectrum @ inverse, want, atol=1e-12)


@pytest.fixture(scope="module")
def sets(tmp_path_factory):
    """{weights: set folder} of one reduced checkpoint, float and 8-bit,
    one-second windows."""
    folder = tmp_path_factory.mktemp("sets")
    write_checkpoint(folder / "reduced.ckpt", seed=3)
    result = {}
    for weights, options in (("float32", []), ("int8", ["--int8"])):
        out = folder / weights
        done = convert(out, folder / "reduced.ckpt", "--allow-reduced", "--chunk", "44100",
                       *options)
        assert done.returncode == 0 and done.stderr == "", done.stderr
        result[weights] = out
    result["sha256"] = hashlib.sha256((folder / "reduced.ckpt").read_bytes()).hexdigest()
    return result


@pytest.mark.parametrize("weights", ["float32", "int8"])
def test_set_files_and_interface(sets, weights):
    folder = sets[weights]
    assert sorted(os.listdir(folder)) == ["manifest.json", "scnet.onnx"]
    assert json.loads((folder / "manifest.json").read_text()) == {
        "family": "scnet", "version": 1, "samplerate": 44100, "config": "reduced",
        "chunk": 44100, "sources": ["drums", "bass", "other", "vocals"], "model": "scnet.onnx",
        "weights": weights, "checkpoint_sha256": sets["sha256"]}
    model = onnx.load(str(folder / "scnet.onnx"))

    def interface(values):
        return [(v.name, [d.dim_param or d.dim_value for d in v.type.tensor_type.shape.dim])
                for v in values]
    assert interface(model.graph.input) == [("mix", ["batch", 4, 2049, 46])]
    assert interface(model.graph.output) == [("stems", ["batch", 16, 2049, 46])]
    domains = {(o.domain, o.version) for o in model.opset_import}
    ops = [n.op_type for n in model.graph.node]
    if weights == "float32":
        assert domains == {("", 17)} and ops.count("LSTM") == 12
        return
    assert domains == {("", 17), ("com.microsoft", 1)}
    # Every LSTM and dual-path linear layer (one product per direction) 8-bit;
    # the only float products left are the frame-axis FFTs, three each way.
    assert ops.count("DynamicQuantizeLSTM") == 12 and "LSTM" not in ops
    assert ops.count("DynamicQuantizeMatMul") == 24 and ops.count("MatMul") == 6


def music_like(length, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(length) / 44100.0
    left = 0.6 * np.sin(2 * np.pi * 220 * t) + 0.3 * rng.standard_normal(length)
    right = 0.5 * np.sin(2 * np.pi * 331 * t + 1.0) + 0.3 * rng.standard_normal(length)
    return np.stack([left, right])


@pytest.mark.parametrize("weights", ["float32", "int8"])
def test_runtime_and_evaluator_agree_on_a_batch(sets, weights, tmp_path):
    """Two different windows in one call: ONNX Runtime gives what the NumPy
    evaluator gives, and each window what it gives alone (to float32
    rounding, or for 8-bit weights to the activations' rounding)."""
    import agreement as scnet_agreement  # tools/scnet
    model_path = sets[weights] / "scnet.onnx"
    model = onnx.load(str(model_path))
    mix = np.stack([scnet_agreement.spectrogram(music_like(44100, seed)) for seed in (1, 2)])
    mix = mix.astype(np.float32)
    runtime = run_graph(model_path, {"mix": mix}, str(tmp_path / "both"))["stems"]
    runtime = runtime.reshape(2, 16, 2049, 46)
    alone = run_graph(model_path, {"mix": mix[1:]}, str(tmp_path / "one"))["stems"]
    numpy = evaluate.run(model, {"mix": mix})["stems"]
    for item in range(2):
        db = agreement.snr_db(numpy[item], runtime[item])
        print(f"\n{weights} window {item}: runtime against NumPy {db:.1f} dB")
        # float32 rounding leaves ~1e-6; an op the two read differently, or
        # a misread 8-bit scale or layout, all of the output. The 8-bit
        # runtime rounds an activation to the next step now and then.
        assert db > (100 if weights == "float32" else 40)
    alone = alone.reshape(16, 2049, 46)
    if weights == "float32":
        assert np.abs(alone - runtime[1]).max() <= 1e-5 * np.abs(runtime[1]).max()
    else:
        # The activations' 8-bit scale is taken over the whole call.
        assert agreement.snr_db(alone, runtime[1]) > 40
