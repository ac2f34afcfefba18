"""8-bit weights for a converted htdemucs graph.

Every MatMul whose second operand is a constant 2-D weight [K, N] (the
transformer's attention projections and feed-forward layers) becomes a
com.microsoft DynamicQuantizeMatMul: the weight int8, one scale per output
column (symmetric, scale = max|w| / 127, rounded half to even, clipped to
[-127, 127], zero points all zero), the activations quantized by the runtime
on each call. A constant [N] bias added right after the MatMul is folded into
the node.

The convolutions stay float. ONNX Runtime's only 8-bit convolution for float
activations is a composition (DynamicQuantizeLinear, ConvInteger with one
zero point per weight tensor, Cast, two Mul, Add), and with the activations
quantized per tensor the reduced network's stems fell to 13-16 dB against
the float ones (the linear layers alone: 52-55 dB), far under the floor.
"""
import os
import sys

import numpy as np
from onnx import helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from graph_eval import quantize  # noqa: E402

DOMAIN = "com.microsoft"


def quantize_columns(weight):
    """(int8 weight, float32 scale per column) of a float [K, N] weight."""
    return quantize.quantize_weights(weight, axis=1)


def quantize_model(model):
    """Rewrites `model` (a float graph from graph.build_model) in place;
    returns the number of MatMuls made 8-bit."""
    graph = model.graph
    inits = {t.name: t for t in graph.initializer}
    consumers = {}
    for node in graph.node:
        for name in node.input:
            consumers.setdefault(name, []).append(node)
    outputs = {o.name for o in graph.output}
    new_nodes, dropped, quantized, replaced = [], set(), {}, 0
    for node in graph.node:
        if node.name in dropped:
            continue
        if not (node.op_type == "MatMul" and node.input[1] in inits
                and len(inits[node.input[1]].dims) == 2):
            new_nodes.append(node)
            continue
        wname = node.input[1]
        if wname not in quantized:
            q, scale = quantize_columns(numpy_helper.to_array(inits[wname]))
            names = (f"{wname}_q", f"{wname}_scale", f"{wname}_zero")
            graph.initializer.extend([numpy_helper.from_array(q, names[0]),
                                      numpy_helper.from_array(scale, names[1]),
                                      numpy_helper.from_array(np.zeros(q.shape[1], np.int8),
                                                              names[2])])
            quantized[wname] = names
        q_name, s_name, z_name = quantized[wname]
        inputs, output = [node.input[0], q_name, s_name, z_name], node.output[0]
        n = inits[wname].dims[1]
        after = consumers.get(output, [])
        if len(after) == 1 and after[0].op_type == "Add" and output not in outputs:
            add = after[0]
            other = add.input[1] if add.input[0] == output else add.input[0]
            if other in inits and tuple(inits[other].dims) in ((n,), (1, n)):
                bias = numpy_helper.to_array(inits[other]).reshape(n)
                bname = f"{other}_flat"
                if bname not in inits:
                    graph.initializer.append(numpy_helper.from_array(
                        np.ascontiguousarray(bias, np.float32), bname))
                    inits[bname] = graph.initializer[-1]
                inputs.append(bname)
                output = add.output[0]
                dropped.add(add.name)
        new_nodes.append(helper.make_node("DynamicQuantizeMatMul", inputs, [output],
                                          name=f"{node.name}_int8", domain=DOMAIN))
        replaced += 1
    del graph.node[:]
    graph.node.extend(new_nodes)
    # Float weights and biases no float node reads any more.
    live = {name for node in graph.node for name in node.input}
    kept = [t for t in graph.initializer if t.name in live]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    if not any(o.domain == DOMAIN for o in model.opset_import):
        model.opset_import.append(helper.make_opsetid(DOMAIN, 1))
    return replaced
