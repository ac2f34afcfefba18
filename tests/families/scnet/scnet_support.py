"""What the agreement tests share: the converter's tools run as a user runs
them, checkpoints read back without them, and the converted graphs run in
ONNX Runtime."""
import importlib.util
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOLS = os.path.join(ROOT, "tools", "scnet")
sys.path[:0] = [HERE, os.path.join(ROOT, "tools", "torch_archive")]
sys.path.append(TOOLS)

import reference_forward as ref  # noqa: E402
from checkpoint_reader import read_state_dict  # noqa: E402


def _htdemucs_module(name):
    """A module of the htdemucs tests, under its own name, with the search
    path left as it was (its modules of the same names are not SCNet's)."""
    path = list(sys.path)
    folder = os.path.join(HERE, "..", "htdemucs")
    found = importlib.util.spec_from_file_location(f"htdemucs_{name}",
                                                   os.path.join(folder, f"{name}.py"))
    module = importlib.util.module_from_spec(found)
    sys.path.insert(0, folder)
    try:
        found.loader.exec_module(module)
    finally:
        sys.path[:] = path
    return module


# The graph runner, the music-like test signal and the float WAV files of the
# htdemucs tests.
_converter_support = _htdemucs_module("converter_support")
run_graph, music_like = _converter_support.run_graph, _converter_support.music_like
_library_agreement = _htdemucs_module("test_library_agreement")
command = _library_agreement.command
write_float_wav = _library_agreement.write_float_wav
read_float_wav = _library_agreement.read_float_wav



def kwargs_of(config):
    """The published configurations are the reference's own; the reduced
    one is whatever the converter's tools make it (its widths and bands),
    the rest of the network being the published small model's."""
    if config != "reduced":
        return ref.CONFIGS[config]
    import layout  # the converter's configuration table
    reduced = layout.CONFIGS["reduced"]
    return {"dims": list(reduced.dims), "band_SR": list(reduced.band_sr)}


def tool(name, *args):
    command_line = [sys.executable, "-B", os.path.join(TOOLS, name)] + [str(a) for a in args]
    result = subprocess.run(command_line, capture_output=True, text=True, timeout=900)
    assert result.returncode == 0, f"{name}: {result.stderr}"
    return result


def make_set(work, config, chunk, seed=0):
    """A random checkpoint of `config` and its converted set: (checkpoint
    path, set folder)."""
    checkpoint = work / f"{config}-{seed}.ckpt"
    tool("random_checkpoint.py", checkpoint, "--config", config, "--seed", seed)
    out = work / f"{config}-{seed}-{chunk}"
    extra = ["--allow-reduced"] if config == "reduced" else []
    tool("convert_set.py", out, checkpoint, "--chunk", chunk, *extra)
    with open(out / "manifest.json") as f:
        manifest = json.load(f)
    assert manifest["chunk"] == chunk and manifest["config"] == config
    return checkpoint, out


def read_checkpoint(path):
    return read_state_dict(str(path))


def largest_difference(got, want):
    """The largest difference as a fraction of the reference's peak."""
    peak = np.abs(want).max()
    assert peak > 0 and got.shape == want.shape
    return np.abs(got - want).max() / peak
