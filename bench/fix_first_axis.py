#!/usr/bin/python3
"""Copies umx stem models with their first axis fixed at 1.

    fix_first_axis.py OUT_DIR MODEL.onnx ...

The same weights and graph, but an input and output of one block: the
engine then runs one 100-frame chunk per model call, as it did before the
stem graphs took several, so that a benchmark can compare the two ways on
the same models.
"""
import os
import sys

import onnx


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for path in sys.argv[2:]:
        model = onnx.load(path)
        for value in list(model.graph.input) + list(model.graph.output):
            dim = value.type.tensor_type.shape.dim[0]
            dim.Clear()
            dim.dim_value = 1
        # Inferred shapes of the intermediates may name the open axis; the
        # runtime infers them again from the fixed input.
        del model.graph.value_info[:]
        out = os.path.join(out_dir, os.path.basename(path))
        onnx.save(model, out + ".part")
        os.replace(out + ".part", out)
        print(out)


if __name__ == "__main__":
    main()
