"""What the converter's tests share: the tools on the path, checkpoints
written with edits, the converter run as a user runs it, and graphs run in
ONNX Runtime."""
import importlib.util
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOLS = os.path.join(ROOT, "tools", "scnet")
# The families' shared test helpers sit one folder up.
sys.path[:0] = [TOOLS, os.path.join(ROOT, "tools", "torch_archive"), os.path.join(ROOT, "tools"),
                os.path.join(HERE, "..")]

CONVERTER = os.path.join(TOOLS, "convert_set.py")

import layout  # noqa: E402
import random_checkpoint  # noqa: E402
from checkpoint_writer import object_pickle, records_and_storages, write_archive  # noqa: E402

REDUCED = layout.CONFIGS["reduced"]


def write_checkpoint(path, config=REDUCED, seed=0, form="bare", edit_state=None, store=None,
                     edit_object=None):
    """A checkpoint written as random_checkpoint writes it, after the edits:
    of the state (key -> float32 array), of the records and storages
    (store(records, storages)), of the pickled object (edit_object(obj)
    returns the object to write)."""
    state = random_checkpoint.random_state(config, seed)
    if edit_state:
        edit_state(state)
    records, storages = records_and_storages(state)
    if store:
        store(records, storages)
    obj = random_checkpoint.checkpoint_object(records, form)
    if edit_object:
        obj = edit_object(obj)
    write_archive(str(path), object_pickle(obj), storages, "archive", align=True)
    return state


def convert(out_dir, checkpoint, *options, cwd=None):
    """convert_set.py run as a user runs it, with `options`."""
    args = [sys.executable, "-B", CONVERTER, str(out_dir), str(checkpoint)] + list(options)
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def _htdemucs_tests_module(name):
    """A module of the htdemucs tests, loaded with the search path left as
    it was: their tools have modules of the same names as these."""
    saved = list(sys.path)
    folder = os.path.join(HERE, "..", "htdemucs")
    spec = importlib.util.spec_from_file_location(f"htdemucs_{name}",
                                                  os.path.join(folder, f"{name}.py"))
    module = importlib.util.module_from_spec(spec)
    try:
        spec.loader.exec_module(module)
    finally:
        sys.path[:] = saved
    return module


# The graph runner: a converted graph's outputs as ONNX Runtime computes them.
run_graph = _htdemucs_tests_module("converter_support").run_graph
