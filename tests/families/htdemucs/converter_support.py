"""What the converter's tests share: the tools on the path, packages written
with edits, and the converted graphs run in ONNX Runtime."""
import os
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOLS = os.path.join(ROOT, "tools", "htdemucs")
# The families' shared test helpers sit one folder up.
sys.path[:0] = [HERE, os.path.join(HERE, ".."), TOOLS, os.path.join(ROOT, "tools", "torch_archive")]

CONVERTER = os.path.join(TOOLS, "convert_set.py")

import make_package  # noqa: E402
import package_layout  # noqa: E402
from checkpoint_writer import object_pickle, records_and_storages, write_archive  # noqa: E402


def write_package(path, config="reduced", seed=0, edit_kwargs=None, edit_state=None,
                  store=None, edit_object=None, fraction_form="str", sources=None):
    """A package written as make_package writes it (of `sources`, a list of
    names, when given), after the edits: of the kwargs (dict), of the state
    (name -> float16 array), of the records and storages (store(records,
    storages)), of the whole pickled object."""
    kwargs = make_package.config_kwargs(config, sources)
    state = make_package.random_state(kwargs, seed)
    if edit_kwargs:
        edit_kwargs(kwargs)
    if edit_state:
        edit_state(state)
    records, storages = records_and_storages(state)
    if store:
        store(records, storages)
    obj = make_package.package_object(kwargs, records, fraction_form)
    if edit_object:
        edit_object(obj)
    write_archive(str(path), object_pickle(obj), storages, align=True)
    return kwargs


def convert(out_dir, *packages, weights=None, cwd=None):
    """convert_set.py run as a user runs it."""
    args = [sys.executable, "-B", CONVERTER, str(out_dir)] + [str(p) for p in packages]
    if weights:
        args += ["--weights", weights]
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def run_graph(model, inputs, work_dir):
    """The outputs of `model` for `inputs` (name -> float32 array) by name,
    flat, as ONNX Runtime computes them."""
    program = os.environ.get("OMBRELT_RUN_GRAPH")
    if not program:
        pytest.fail("OMBRELT_RUN_GRAPH names no run_graph program (CTest sets it)")
    in_dir, out_dir = os.path.join(work_dir, "in"), os.path.join(work_dir, "out")
    os.makedirs(in_dir, exist_ok=True)
    os.makedirs(out_dir, exist_ok=True)
    for name, value in inputs.items():
        np.ascontiguousarray(value, np.float32).tofile(os.path.join(in_dir, f"{name}.f32"))
    result = subprocess.run([program, str(model), in_dir, out_dir], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    return {name[:-4]: np.fromfile(os.path.join(out_dir, name), np.float32)
            for name in os.listdir(out_dir)}


def music_like(length, seed):
    """A stereo window with tones, noise and a small offset, peak near one."""
    rng = np.random.default_rng(seed)
    t = np.arange(length) / 44100.0
    left = 0.4 * np.sin(2 * np.pi * 220 * t) + 0.2 * rng.standard_normal(length)
    right = 0.3 * np.sin(2 * np.pi * 331 * t + 1.0) + 0.2 * rng.standard_normal(length)
    return (np.stack([left, right]) + 0.01).astype(np.float32)


def largest_difference(package, model, work_dir, seed=5):
    """The largest difference between the converted graph `model` and the
    NumPy reference on one window of music-like audio, as fractions of each
    output's peak: {output name: fraction}."""
    import reference_forward  # noqa: E402 (beside the tests)
    from package import read_package

    kwargs, state = read_package(str(package))
    net = package_layout.network_of(kwargs)
    mix = music_like(net.segment, seed)
    spec = reference_forward.cac_spectrogram(mix.astype(np.float64))
    got = run_graph(model, {"mix": mix[None], "spec": spec[None]}, str(work_dir))
    expected = dict(zip(("spec_out", "wave_out"), reference_forward.network(kwargs, state, mix)))
    result = {}
    for name, want in expected.items():
        peak = np.abs(want).max()
        assert peak > 0 and got[name].size == want.size, name
        result[name] = np.abs(got[name].reshape(want.shape) - want).max() / peak
    return result
