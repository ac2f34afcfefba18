"""8-bit htdemucs sets and the NumPy evaluator behind their agreement figure:
convert_set.py --int8 reports or refuses, the evaluator follows the
independent reference and ONNX Runtime, several windows in one call give
what each gives alone, and 8-bit and fixed-batch sets separate through the
command."""
import json
import os
import re
import subprocess
import sys
from fractions import Fraction

import numpy as np
import onnx
import pytest

from converter_support import CONVERTER, ROOT, music_like, run_graph, write_package
import package_layout  # noqa: E402 (on the path converter_support sets)
from package import read_package  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools"))
import agreement  # noqa: E402 (tools/htdemucs)
from graph import build_model  # noqa: E402
import int8  # noqa: E402
import reference_forward  # noqa: E402

from test_library_agreement import command, read_float_wav, write_float_wav  # noqa: E402

SOURCES = ("drums", "bass", "other", "vocals")
REPORT = re.compile(r"^(\w+) (\w+): int8 agrees with float to (-?[\d.]+|inf) dB$")


def convert_int8(out_dir, package):
    return subprocess.run([sys.executable, "-B", CONVERTER, str(out_dir), str(package), "--int8"],
                          capture_output=True, text=True, timeout=600)


def huge_weight_per_row(state):
    """Every linear layer fed by a layer norm gets one weight per output row
    a thousand times its others, on an input channel the norm holds at zero:
    the float network is unchanged, while the 8-bit scale of every row is set
    by that weight and rounds all the others to zero."""
    for key in list(state):
        if not key.startswith("crosstransformer.layers"):
            continue
        if re.search(r"\.norm[123]\.(weight|bias)$", key):
            state[key][0] = 0
        elif key.endswith(("in_proj_weight", "linear1.weight")):
            state[key][:, 0] = 1000 * np.abs(state[key]).max()


CONVERSIONS = [
    # name, state edit, sources, refused
    ("weights of a trained range", None, SOURCES, False),
    ("six sources", None, SOURCES + ("guitar", "piano"), False),
    ("one huge weight per output row", huge_weight_per_row, SOURCES, True),
]


@pytest.mark.parametrize("name,edit,sources,refused", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
def test_int8_conversion_reports_each_source_or_refuses(tmp_path, name, edit, sources, refused):
    package = tmp_path / "a1b2c3d4.th"
    write_package(package, seed=1, edit_state=edit, sources=list(sources))
    out = tmp_path / "set"
    result = convert_int8(out, package)
    print(f"\n{name}:\n{result.stdout}{result.stderr}")
    if refused:
        assert result.returncode == 1
        line = result.stderr.strip()
        assert "\n" not in line and line.startswith(f"convert_set.py: {package}: ")
        line = line[len(f"convert_set.py: {package}: "):]
        assert re.fullmatch(r"a1b2c3d4 \w+: int8 agrees with float to only -?[\d.]+ dB, "
                            r"below the 30 dB floor; nothing written", line), line
        assert not out.exists()
        return
    assert result.returncode == 0 and result.stderr == "", result.stderr
    lines = [REPORT.match(line) for line in result.stdout.splitlines()]
    assert all(lines) and [m.group(2) for m in lines] == list(sources), result.stdout
    assert all(m.group(1) == "a1b2c3d4" and float(m.group(3)) >= 30 for m in lines)
    model = onnx.load(str(out / "a1b2c3d4.onnx"))
    assert ("com.microsoft", 1) in [(o.domain, o.version) for o in model.opset_import]
    weights = {t.name for t in model.graph.initializer}
    # Every product with a constant weight is 8-bit, none is left in float.
    assert not [n.name for n in model.graph.node
                if n.op_type == "MatMul" and (set(n.input) & weights)]
    assert any(n.op_type == "DynamicQuantizeMatMul" for n in model.graph.node)
    assert json.loads((out / "manifest.json").read_text())["models"][0]["file"] == "a1b2c3d4.onnx"


@pytest.fixture(scope="module")
def reduced(tmp_path_factory):
    """A reduced package (1 s window), its network and state."""
    path = tmp_path_factory.mktemp("package") / "5eed0002.th"
    write_package(path, seed=2)
    kwargs, state = read_package(str(path))
    return path, kwargs, state, package_layout.network_of(kwargs)


def relative(got, want):
    return np.abs(np.asarray(got) - want).max() / np.abs(want).max()


# Window lengths: a multiple of the temporal strides, and one the temporal
# encoder pads.
@pytest.mark.parametrize("seconds", [Fraction(1), Fraction(13, 10)])
def test_evaluator_follows_the_reference_forward(reduced, seconds):
    path, kwargs, state, _ = reduced
    kwargs = dict(kwargs, segment=seconds)
    net = package_layout.network_of(kwargs)
    mix = music_like(net.segment, seed=4).astype(np.float64)
    model = build_model(net, state)
    got = agreement.evaluate.run(model, {"mix": mix[None],
                                         "spec": agreement.cac_spectrogram(mix)[None]})
    spec_out, wave_out = reference_forward.network(kwargs, state, mix)
    # Both float64; the graph's float32 constants (scaled weights, positions)
    # leave about 1e-7, a wrong op far more.
    assert relative(got["spec_out"][0], spec_out) < 1e-5
    assert relative(got["wave_out"][0], wave_out) < 1e-5
    stems = agreement.stems(model, mix)
    assert relative(stems, reference_forward.forward(kwargs, state, mix)) < 1e-5


def test_evaluator_models_the_runtimes_8bit_products(reduced, tmp_path):
    """The same 8-bit graph in ONNX Runtime and in NumPy: the weights' layout,
    scales and folded biases read alike by both."""
    _, _, state, net = reduced
    model = build_model(net, state, keys_by_tokens=True)
    int8.quantize_model(model)
    path = tmp_path / "int8.onnx"
    onnx.save(model, str(path))
    mix = music_like(net.segment, seed=6)
    spec = agreement.cac_spectrogram(mix.astype(np.float64)).astype(np.float32)
    runtime = run_graph(path, {"mix": mix[None], "spec": spec[None]}, str(tmp_path))
    numpy = agreement.evaluate.run(model, {"mix": mix[None], "spec": spec[None]})
    for name in ("spec_out", "wave_out"):
        want = numpy[name].reshape(-1)
        # An activation rounded to the neighbouring step in float32 moves an
        # output by a step's worth; a misread scale or layout by all of it.
        assert agreement.agreement.snr_db(want, runtime[name]) > 40, name


def test_windows_in_one_call_each_give_what_they_give_alone(reduced, tmp_path):
    _, _, state, net = reduced
    windows = np.stack([music_like(net.segment, seed=7), 0.2 * music_like(net.segment, seed=8)])
    specs = np.stack([agreement.cac_spectrogram(w.astype(np.float64)) for w in windows])
    specs = specs.astype(np.float32)
    fixed = tmp_path / "fixed.onnx"
    onnx.save(build_model(net, state, batch=1), str(fixed))
    open_axis = tmp_path / "open.onnx"
    onnx.save(build_model(net, state), str(open_axis))
    both = run_graph(open_axis, {"mix": windows, "spec": specs}, str(tmp_path / "both"))
    for i in range(2):
        alone = run_graph(fixed, {"mix": windows[i:i + 1], "spec": specs[i:i + 1]},
                          str(tmp_path / f"alone{i}"))
        for name, value in alone.items():
            part = both[name].reshape(2, -1)[i]
            assert relative(part, value) < 1e-5, (i, name)


def write_set(out_dir, model, net):
    """A set of one member written by hand, as a user might convert one."""
    os.makedirs(out_dir)
    onnx.save(model, os.path.join(out_dir, "m.onnx"))
    manifest = {"family": "htdemucs", "version": 1, "samplerate": 44100,
                "segment": net.segment, "sources": list(net.sources),
                "models": [{"file": "m.onnx", "package": "m.th", "weights": [1.0] * 4}]}
    with open(os.path.join(out_dir, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def separate(set_dir, song, out):
    result = subprocess.run([command(), "separate", "-m", str(set_dir), "-o", str(out),
                             "--format", "wav32f", str(song)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    return np.stack([read_float_wav(out / f"song_{s}.wav") for s in SOURCES])


def test_fixed_batch_and_int8_sets_separate_through_the_command(reduced, tmp_path):
    path, _, state, net = reduced
    samples = music_like(2 * 33075 + 5000, seed=9)
    song = tmp_path / "song.wav"
    write_float_wav(song, samples)
    sets = {"open": tmp_path / "open", "int8": tmp_path / "int8"}
    write_set(sets["open"], build_model(net, state), net)
    fixed = tmp_path / "fixed"
    write_set(fixed, build_model(net, state, batch=1), net)
    result = convert_int8(sets["int8"], path)
    assert result.returncode == 0, result.stderr
    stems = {name: separate(d, song, tmp_path / f"out_{name}") for name, d in sets.items()}
    fixed_stems = separate(fixed, song, tmp_path / "out_fixed")
    assert stems["open"].shape == (4,) + samples.shape
    assert relative(fixed_stems, stems["open"]) < 1e-6
    assert np.isfinite(stems["int8"]).all() and stems["int8"].shape == stems["open"].shape
    # The command's 8-bit stems follow the float ones as the converter said.
    for s in range(4):
        assert agreement.agreement.snr_db(stems["open"][s], stems["int8"][s]) >= 30
