"""Conversion of reduced-size packages: the graph against the NumPy
reference in ONNX Runtime, its interface, and the model sets convert_set.py
writes for one package or a bag of them."""
import json
import os
import re
import signal
import subprocess
import sys
import time
from fractions import Fraction

import onnx
import pytest

from converter_support import CONVERTER, convert, largest_difference, write_package
import make_package  # noqa: E402 (on the path converter_support sets)

SOURCES = ["drums", "bass", "other", "vocals"]
# The six-source model's, in its output order.
SIX = SOURCES + ["guitar", "piano"]
# As many sources as a set may have, with the longest names.
SIXTEEN = [f"{i:02d}".ljust(31, "_") for i in range(16)]
# The sources of packages[i] where they are not the four.
SOURCES_OF = {5: SIX, 6: SIXTEEN}


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """Four reduced packages of different weights, one with a two-second
    window, one of six sources and one of sixteen."""
    folder = tmp_path_factory.mktemp("packages")
    paths = []
    sigs = ["a1b2c3d4", "b1b2c3d4", "c1b2c3d4", "d1b2c3d4", "e1b2c3d4", "f1b2c3d4", "a2b2c3d4"]
    for seed, sig in enumerate(sigs):
        paths.append(str(folder / f"{sig}.th"))
        write_package(paths[-1], seed=seed, sources=SOURCES_OF.get(seed),
                      edit_kwargs=lambda k: k.update(segment=Fraction(2)) if seed == 4 else None)
    return paths


# Each source has outputs of its own in the last layers; the reference reads
# the count from the package, so a graph built for four would not match.
@pytest.mark.parametrize("member", [0, 5], ids=["four", "six"])
def test_reduced_graph_agrees_with_the_reference(tmp_path, packages, member):
    result = convert(tmp_path / "set", packages[member])
    assert result.returncode == 0 and result.stderr == "", result.stderr
    model = os.path.basename(packages[member]).replace(".th", ".onnx")
    differences = largest_difference(packages[member], tmp_path / "set" / model, tmp_path)
    print(f"\nreduced configuration, {len(SOURCES_OF.get(member, SOURCES))} sources, "
          f"largest difference / peak: {differences}")
    # Float32 rounding is near 1e-6; a wrong block is off by far more.
    assert all(d <= 1e-3 for d in differences.values()), differences


@pytest.mark.parametrize("member,sources", [(4, 4), (5, 6), (6, 16)], ids=["four", "six", "sixteen"])
def test_graph_interface(tmp_path, packages, member, sources):
    assert convert(tmp_path, packages[member]).returncode == 0
    model = onnx.load(str(tmp_path / os.path.basename(packages[member]).replace(".th", ".onnx")))
    assert [(o.domain, o.version) for o in model.opset_import] == [("", 17)]

    def shapes(values):
        # The first axis, the number of windows, is open.
        return {v.name: [d.dim_param or d.dim_value for d in v.type.tensor_type.shape.dim]
                for v in values}

    length, frames = (88200, 87) if member == 4 else (44100, 44)
    assert shapes(model.graph.input) == {"mix": ["N", 2, length], "spec": ["N", 4, 2048, frames]}
    assert shapes(model.graph.output) == {"spec_out": ["N", sources, 4, 2048, frames],
                                          "wave_out": ["N", sources, 2, length]}
    # Statistics over millions of elements lose accuracy in one float32 pass.
    ops = {n.op_type for n in model.graph.node}
    assert "InstanceNormalization" not in ops and "GroupNormalization" not in ops
    for node in model.graph.node:
        if node.op_type == "ReduceMean":
            axes = next(a.ints for a in node.attribute if a.name == "axes")
            assert len(axes) == 1, node.name
    # No decoder tensor has a shape known before the run: the runtime would
    # hand it an encoder's buffer of that shape and hold that buffer through
    # the transformer.
    known = {v.name for v in onnx.shape_inference.infer_shapes(model).graph.value_info
             if v.type.tensor_type.HasField("shape")
             and all(d.dim_value or d.dim_param for d in v.type.tensor_type.shape.dim)}
    upsampled = [n.input[0] for n in model.graph.node if n.op_type == "ConvTranspose"]
    assert len(upsampled) == 8 and not known.intersection(upsampled)


def ones(n, sources=4):
    return [[1.0] * sources for _ in range(n)]


IDENTITY = [[1.0 if s == m else 0.0 for s in range(4)] for m in range(4)]
BAGS = [
    # name, members (indices into packages), --weights, weight rows or error message
    ("one_package", [0], None, ones(1)),
    ("six_sources", [5], None, ones(1, 6)),
    ("sixteen_sources", [6], None, ones(1, 16)),
    ("bag_identity", [0, 1, 2, 3], "identity", IDENTITY),
    ("bag_ones", [0, 1], "ones", ones(2)),
    ("bag_without_weights", [0, 1], None,
     "{0}: several packages need --weights identity or ones"),
    ("identity_of_two", [0, 1], "identity",
     "{0}: identity weights need 4 packages, one per source, not 2"),
    ("same_signature_twice", [0, 0], "ones", "{0}: a second package of signature a1b2c3d4"),
    ("windows_differ", [0, 4], "ones",
     r"{4}: window 88200 and sources \[.*\] differ from the first package's 44100 and \[.*\]"),
    ("sources_differ", [0, 5], "ones",
     r"{5}: window 44100 and sources \['drums', 'bass', 'other', 'vocals', 'guitar', 'piano'\] "
     r"differ from the first package's 44100 and \['drums', 'bass', 'other', 'vocals'\]"),
    ("identity_of_one_of_six_sources", [5], "identity",
     "{5}: identity weights need 6 packages, one per source, not 1"),
]


@pytest.mark.parametrize("name,members,weights,expected", BAGS, ids=[b[0] for b in BAGS])
def test_model_set(tmp_path, packages, name, members, weights, expected):
    paths = [packages[i] for i in members]
    result = convert(tmp_path / "set", *paths, weights=weights)
    if isinstance(expected, str):
        assert result.returncode == 1
        message = expected.format(*[re.escape(p) for p in packages])
        assert re.fullmatch(f"convert_set.py: {message}\n", result.stderr), result.stderr
        assert not os.path.exists(tmp_path / "set")
        return
    assert result.returncode == 0 and result.stderr == "", result.stderr
    sigs = [os.path.basename(p).split(".")[0] for p in paths]
    assert sorted(os.listdir(tmp_path / "set")) == sorted([f"{s}.onnx" for s in sigs]
                                                          + ["manifest.json"])
    manifest = json.loads((tmp_path / "set" / "manifest.json").read_text())
    assert manifest == {
        "family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 44100,
        "sources": SOURCES_OF.get(members[0], SOURCES),
        "models": [{"file": f"{s}.onnx", "package": os.path.basename(p), "weights": w}
                   for s, p, w in zip(sigs, paths, expected)]}


def test_a_failing_member_leaves_nothing(tmp_path, packages):
    (tmp_path / "set").mkdir()
    (tmp_path / "broken.th").write_bytes(b"PK\x03\x04 and no more")
    result = convert(tmp_path / "set", packages[0], tmp_path / "broken.th", weights="ones")
    assert result.returncode == 1
    assert result.stderr.startswith(f"convert_set.py: {tmp_path / 'broken.th'}: truncated or "
                                    "corrupt zip archive")
    assert os.listdir(tmp_path / "set") == []


def test_a_new_set_replaces_the_old_one(tmp_path, packages):
    for member in packages[:2]:
        assert convert(tmp_path, member).returncode == 0
    manifest = json.loads((tmp_path / "manifest.json").read_text())
    assert [m["file"] for m in manifest["models"]] == ["b1b2c3d4.onnx"]


def test_unwritable_output_is_one_line(tmp_path, packages):
    (tmp_path / "file").write_text("")
    result = convert(tmp_path / "file", packages[0])
    assert result.returncode == 1
    assert result.stderr == (f"convert_set.py: {tmp_path / 'file'}: cannot make the folder "
                             "(File exists)\n")


def test_an_interrupted_conversion_leaves_nothing(tmp_path):
    package = tmp_path / "955717e8.th"
    make_package.make_package(str(package), "full", seed=1)  # seconds to convert
    run = subprocess.Popen([sys.executable, "-B", CONVERTER, str(tmp_path / "set"), str(package)],
                           stderr=subprocess.PIPE)
    # The output folder is made before the package is read: stop the run then.
    while not (tmp_path / "set").exists():
        assert run.poll() is None, run.stderr.read()
        time.sleep(0.01)
    run.send_signal(signal.SIGTERM)
    assert run.wait(timeout=300) == 128 + signal.SIGTERM
    run.stderr.close()
    assert os.listdir(tmp_path) == ["955717e8.th"]
