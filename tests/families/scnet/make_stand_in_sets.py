"""Writes small scnet model sets whose network is a fixed gain per source, for
the tests of the family's runtime side:

    make_stand_in_sets.py OUT_DIR

Each set is OUT_DIR/scnet-<name>/ with a manifest.json and scnet.onnx. The
graph has the input and output of a converted one, for chunks of CHUNK
samples, and computes for output slot s

    stems[:, 4s:4s+4] = mix * GAINS[s]

so that, the transform being inverted exactly, stem s of a track x is
GAINS[s] * (x - m) + m, m the mean of the track's channel mean.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

CHUNK = 8192
HOP = 1024
BINS = 2049


def frames(chunk):
    pad = HOP - chunk % HOP
    if (chunk + pad) // HOP % 2 == 0:
        pad += HOP
    return (chunk + pad) // HOP + 1


# name -> (sources in slot order, gain per slot, output name)
SETS = {
    "gains": (["drums", "bass", "other", "vocals"], [1.0, 0.5, 0.25, 0.0], "stems"),
    # Slots in another order: each stem must come from its own slot.
    "reordered": (["vocals", "bass", "drums", "other"], [2.0, 0.5, 1.0, 0.25], "stems"),
    # A network that gives NaN for bass: taken as silence before the level.
    "nan": (["drums", "bass", "other", "vocals"], [1.0, float("nan"), 1.0, 1.0], "stems"),
    # Not a converted graph: its output has another name.
    "misnamed": (["drums", "bass", "other", "vocals"], [1.0, 1.0, 1.0, 1.0], "output"),
}


def gain_graph(gains, output):
    t = frames(CHUNK)
    inputs = [helper.make_tensor_value_info("mix", TensorProto.FLOAT, ["batch", 4, BINS, t])]
    outputs = [helper.make_tensor_value_info(output, TensorProto.FLOAT, ["batch", 16, BINS, t])]
    per_channel = np.repeat(np.array(gains, dtype=np.float32), 4).reshape(1, 16, 1, 1)
    constants = [
        numpy_helper.from_array(np.array([1, 4, 1, 1], dtype=np.int64), "repeats"),
        numpy_helper.from_array(per_channel, "gains"),
    ]
    nodes = [
        helper.make_node("Tile", ["mix", "repeats"], ["tiled"]),
        helper.make_node("Mul", ["tiled", "gains"], [output]),
    ]
    graph = helper.make_graph(nodes, "stand_in", inputs, outputs, constants)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    out_dir = sys.argv[1]
    for name, (sources, gains, output) in SETS.items():
        folder = os.path.join(out_dir, "scnet-" + name)
        os.makedirs(folder, exist_ok=True)
        onnx.save(gain_graph(gains, output), os.path.join(folder, "scnet.onnx"))
        manifest = {"family": "scnet", "version": 1, "samplerate": 44100, "config": "reduced",
                    "chunk": CHUNK, "sources": sources, "model": "scnet.onnx",
                    "weights": "float32", "checkpoint_sha256": "0" * 64}
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
