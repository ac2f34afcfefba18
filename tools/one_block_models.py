#!/usr/bin/python3
"""Copies a umx model set with the first axis of its stem models fixed at 1.

    one_block_models.py IN_DIR OUT_DIR

For every umxl_<stem>.onnx in IN_DIR, writes OUT_DIR/umxl_<stem>.onnx with
input 0 and output 0 declared [1, 2, 2049, 100], as a set converted before
the axis was opened declares them: the library must then feed it one block
a call, and the runtime refuses a call of more. Nothing else changes, so
the copy computes what the original computes, block by block.
"""
import os
import sys

import onnx

STEM_FILES = ("umxl_vocals.onnx", "umxl_other.onnx", "umxl_bass.onnx", "umxl_drums.onnx")


def fix_first_axis(value_info):
    dim = value_info.type.tensor_type.shape.dim[0]
    dim.Clear()
    dim.dim_value = 1


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: one_block_models.py IN_DIR OUT_DIR")
    src, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    for name in STEM_FILES:
        path = os.path.join(src, name)
        if not os.path.exists(path):
            continue
        model = onnx.load(path)
        fix_first_axis(model.graph.input[0])
        fix_first_axis(model.graph.output[0])
        # Shapes inferred for the open axis would contradict the fixed one.
        del model.graph.value_info[:]
        onnx.checker.check_model(model)
        target = os.path.join(out, name)
        onnx.save(model, target + ".part")
        os.replace(target + ".part", target)


if __name__ == "__main__":
    main()
