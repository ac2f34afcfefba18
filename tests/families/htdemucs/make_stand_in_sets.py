"""Writes small htdemucs model sets whose networks are fixed linear maps, for
the tests of the family's runtime side:

    make_stand_in_sets.py OUT_DIR

Each set is OUT_DIR/htdemucs-<name>/ with a manifest.json and one ONNX file
per member. A member's graph has the inputs and outputs of a converted one,
for windows of SEGMENT samples, and computes, for output slot s,

    spec_out[s] = spec * SPEC[s]     wave_out[s] = mix * WAVE[s]

so that its stems are WAVE[s] * mix + the inverse transform of SPEC[s] * spec.
A set's sources are drums, bass, other and vocals unless SET_SOURCES names
others.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SEGMENT = 8192
FRAMES = -(-SEGMENT // 1024)
SOURCES = ["drums", "bass", "other", "vocals"]

# name -> list of (member file, SPEC per slot, WAVE per slot, bag weights)
SETS = {
    # Both branches, a different factor per slot.
    "scaled": [("scaled.onnx", [1.0, 0.0, 0.5, 2.0], [0.0, 1.0, 0.5, -1.0], [1, 1, 1, 1])],
    # The waveform branch only: drums is the window, vocals silence.
    "wave": [("wave.onnx", [0, 0, 0, 0], [1.0, 0.5, 0.25, 0.0], [1, 1, 1, 1])],
    # A bag: the second member weighs vocals only.
    "bag": [
        ("first.onnx", [0, 0, 0, 0], [1.0, 1.0, 1.0, 1.0], [1, 1, 1, 1]),
        ("second.onnx", [0, 0, 0, 0], [3.0, 3.0, 3.0, 3.0], [0, 0, 0, 1]),
    ],
    # Not a converted graph: its waveform output has another name.
    "misnamed": [("misnamed.onnx", [0, 0, 0, 0], [1, 1, 1, 1], [1, 1, 1, 1])],
    # Six sources, the waveform branch only, a known gain each (none 1, so
    # that a stem taken for another shows).
    "gains-6s": [("gains.onnx", [0] * 6, [0.5, 0.25, 0.125, 2.0, -0.5, 1.5], [1] * 6)],
    # Two sources, none of them bass, other or drums.
    "pair": [("pair.onnx", [0, 0], [0.25, 0.75], [1, 1])],
}
# Sources other than the four, per set, in the networks' slot order.
SET_SOURCES = {"gains-6s": ["drums", "bass", "other", "vocals", "guitar", "piano"],
               "pair": ["vocals", "accompaniment"]}
# Output names other than the converter's, per set.
WAVE_OUTPUT = {"misnamed": "waves"}


def member_graph(spec_factors, wave_factors, wave_output="wave_out"):
    s = len(wave_factors)
    inputs = [
        helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, SEGMENT]),
        helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 4, 2048, FRAMES]),
    ]
    outputs = [
        helper.make_tensor_value_info("spec_out", TensorProto.FLOAT, [1, s, 4, 2048, FRAMES]),
        helper.make_tensor_value_info(wave_output, TensorProto.FLOAT, [1, s, 2, SEGMENT]),
    ]
    constants = [
        numpy_helper.from_array(np.array([1], dtype=np.int64), "axis"),
        numpy_helper.from_array(
            np.array(spec_factors, dtype=np.float32).reshape(1, s, 1, 1, 1), "spec_factors"),
        numpy_helper.from_array(
            np.array(wave_factors, dtype=np.float32).reshape(1, s, 1, 1), "wave_factors"),
    ]
    nodes = [
        helper.make_node("Unsqueeze", ["spec", "axis"], ["spec_1"]),
        helper.make_node("Mul", ["spec_1", "spec_factors"], ["spec_out"]),
        helper.make_node("Unsqueeze", ["mix", "axis"], ["mix_1"]),
        helper.make_node("Mul", ["mix_1", "wave_factors"], [wave_output]),
    ]
    graph = helper.make_graph(nodes, "stand_in", inputs, outputs, constants)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    out_dir = sys.argv[1]
    for name, members in SETS.items():
        folder = os.path.join(out_dir, "htdemucs-" + name)
        os.makedirs(folder, exist_ok=True)
        entries = []
        for file, spec_factors, wave_factors, weights in members:
            graph = member_graph(spec_factors, wave_factors, WAVE_OUTPUT.get(name, "wave_out"))
            onnx.save(graph, os.path.join(folder, file))
            entries.append({"file": file, "weights": [float(w) for w in weights]})
        manifest = {"family": "htdemucs", "version": 1, "samplerate": 44100,
                    "segment": SEGMENT, "sources": SET_SOURCES.get(name, SOURCES),
                    "models": entries}
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
