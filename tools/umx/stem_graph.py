"""Builds the ONNX model of one stem from its state dict.

The model meets the library's contract: input "spectrogram", float
[N, 2, 2049, 100] (block, channel, bin, frame), output 0 of the same shape,
the stem's magnitude. N is left open ("blocks"), so that the engine can run
several blocks in one call; every block is computed on its own. Per frame it
computes

  the first 1487 bins of both channels, shifted and scaled per bin;
  fc1 -> bn1 -> tanh (width H);
  three bidirectional LSTM layers (H/2 units per direction) over the frames;
  the LSTM's input and output side by side (2H) -> fc2 -> bn2 -> ReLU;
  fc3 -> bn3 (2 x 2049), scaled and shifted per bin, ReLU;
  times the input magnitudes.

Batch-norm is folded into the linear layer before it (a weight scale and a
bias), computed in double precision and rounded once.

With `int8` layers named, those layers hold 8-bit weights (per output
channel, symmetric: tools/graph_eval/quantize.py) as ONNX Runtime's contrib
ops of the "com.microsoft" domain, which quantize their activations at run
time: DynamicQuantizeMatMul for a linear layer (its folded bias inside) and
DynamicQuantizeLSTM for the recurrent layers. Everything else is the float
graph, node for node.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import layout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from graph_eval import lstm_weights  # noqa: E402
from graph_eval.lstm_weights import onnx_gates  # noqa: E402
from graph_eval.quantize import quantize_weights  # noqa: E402

OPSET = 17
CONTRIB_DOMAIN = "com.microsoft"
# The layers an 8-bit model quantizes, in the network's order.
LAYERS = ("fc1", "lstm", "fc2", "fc3")
# What an 8-bit model quantizes. fc1 stays float: its input, the scaled
# magnitudes, spans a range so wide that one uint8 scale for a whole call
# rounds most of it to a few steps. On three blocks of the demo song a
# hidden-8 model agreed with its float original to 43.8 dB with fc1 float and
# 16.8 dB with fc1 in 8 bits, an umxl-size model of random weights to 39.9 dB
# and 35.9 dB, for 37.7 MB instead of 28.5 MB.
INT8_LAYERS = ("lstm", "fc2", "fc3")
INPUT = "spectrogram"
OUTPUT = "estimate"
# The name of the open first axis: the blocks of one call.
BLOCKS = "blocks"


def _fold_batch_norm(weights, linear, bn):
    """(matrix [in, out], bias [out]) of linear -> batch-norm at inference."""
    w = weights[f"{linear}.weight"].astype(np.float64)
    scale = (weights[f"{bn}.weight"].astype(np.float64)
             / np.sqrt(weights[f"{bn}.running_var"].astype(np.float64) + layout.BN_EPS))
    bias = (weights[f"{bn}.bias"].astype(np.float64)
            - weights[f"{bn}.running_mean"].astype(np.float64) * scale)
    return (w.T * scale).astype(np.float32), bias.astype(np.float32)


def _lstm_layer(weights, layer, units):
    """W, R and B of one bidirectional ONNX LSTM layer."""
    w, r, b = [], [], []
    for suffix in ("", "_reverse"):
        p = f"lstm.{{}}_l{layer}{suffix}"
        w.append(onnx_gates(weights[p.format("weight_ih")], units))
        r.append(onnx_gates(weights[p.format("weight_hh")], units))
        b.append(np.concatenate([onnx_gates(weights[p.format("bias_ih")], units),
                                 onnx_gates(weights[p.format("bias_hh")], units)]))
    return [np.stack(x).astype(np.float32) for x in (w, r, b)]


def _zeros_int8(shape):
    return np.zeros(shape, np.int8)


def build_stem_model(weights, graph_name="stem", producer="ombrelt-umx", int8=()):
    """The ONNX model of the state dict `weights` (name -> NumPy array), with
    8-bit weights in the layers named in `int8` (a subset of LAYERS).
    Raises layout.LayoutError when a key is missing or has the wrong shape."""
    unknown = set(int8) - set(LAYERS)
    if unknown:
        raise ValueError(f"no layer {sorted(unknown)[0]} to quantize")
    hidden = layout.hidden_size(weights)
    units = hidden // 2
    C, B, M = layout.CHANNELS, layout.BINS, layout.MAX_BIN
    inits, nodes = [], []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], name=output, **attrs))
        return output

    def f32(key, shape):
        return weights[key].astype(np.float32).reshape(shape)

    def linear(name, x, fc, bn):
        """x @ W + b of fc folded with bn; the output is named <name>_bn."""
        w, b = _fold_batch_norm(weights, fc, bn)
        if name not in int8:
            x = node("MatMul", [x, const(f"{name}_w", w)], f"{name}_mm")
            return node("Add", [x, const(f"{name}_b", b)], f"{name}_bn")
        q, scale = quantize_weights(w, axis=1)
        return node("DynamicQuantizeMatMul",
                    [x, const(f"{name}_w_int8", q), const(f"{name}_w_scale", scale),
                     const(f"{name}_w_zero_point", _zeros_int8(scale.shape)),
                     const(f"{name}_b", b)],
                    f"{name}_bn", domain=CONTRIB_DOMAIN)

    def lstm(layer, x):
        """One bidirectional layer; its Y [frame, direction, block, units]."""
        w, r, b = _lstm_layer(weights, layer, units)
        y = f"lstm{layer}_y"
        if "lstm" not in int8:
            nodes.append(helper.make_node(
                "LSTM", [x, const(f"lstm{layer}_w", w), const(f"lstm{layer}_r", r),
                         const(f"lstm{layer}_b", b)],
                [y], name=y, hidden_size=units, direction="bidirectional"))
            return y
        wq, w_scale, w_zp = lstm_weights.quantized(w)
        rq, r_scale, r_zp = lstm_weights.quantized(r)
        p = f"lstm{layer}"
        nodes.append(helper.make_node(
            "DynamicQuantizeLSTM",
            [x, const(f"{p}_w_int8", wq), const(f"{p}_r_int8", rq), const(f"{p}_b", b),
             "", "", "", "",  # sequence_lens, initial_h, initial_c, P
             const(f"{p}_w_scale", w_scale), const(f"{p}_w_zero_point", w_zp),
             const(f"{p}_r_scale", r_scale), const(f"{p}_r_zero_point", r_zp)],
            [y], name=y, domain=CONTRIB_DOMAIN, hidden_size=units,
            direction="bidirectional"))
        return y

    # Per-bin normalisation; [bins, 1] broadcasts over the frames.
    x = node("Slice", [INPUT, const("band_start", np.array([0], np.int64)),
                       const("band_end", np.array([M], np.int64)),
                       const("band_axis", np.array([2], np.int64))], "band")
    x = node("Add", [x, const("input_mean", f32("input_mean", (M, 1)))], "band_shifted")
    x = node("Mul", [x, const("input_scale", f32("input_scale", (M, 1)))], "band_scaled")
    # [block, channel, bin, frame] -> [frame, block, channel * bin]: frames are
    # the sequence, blocks the LSTM's batch. A 0 in a Reshape keeps that axis.
    x = node("Transpose", [x], "band_frames", perm=[3, 0, 1, 2])
    x = node("Reshape", [x, const("fc1_in_shape", np.array([0, 0, C * M], np.int64))], "fc1_in")

    x = linear("fc1", x, "fc1", "bn1")
    lstm_in = node("Tanh", [x], "fc1_out")

    lstm_out_shape = const("lstm_out_shape", np.array([0, 0, hidden], np.int64))
    x = lstm_in
    for layer in range(layout.LSTM_LAYERS):
        y = lstm(layer, x)
        # [frame, direction, block, units] -> [frame, block, forward then backward units]
        x = node("Transpose", [y], f"lstm{layer}_t", perm=[0, 2, 1, 3])
        x = node("Reshape", [x, lstm_out_shape], f"lstm{layer}_out")

    pair = [lstm_in, x] if layout.SKIP_FIRST else [x, lstm_in]
    x = node("Concat", pair, "skip", axis=2)
    x = linear("fc2", x, "fc2", "bn2")
    x = node("Relu", [x], "fc2_out")

    x = linear("fc3", x, "fc3", "bn3")
    x = node("Reshape", [x, const("mask_shape", np.array([0, 0, C, B], np.int64))], "mask_frames")
    x = node("Mul", [x, const("output_scale", f32("output_scale", (B,)))], "mask_scaled")
    x = node("Add", [x, const("output_mean", f32("output_mean", (B,)))], "mask_shifted")
    x = node("Relu", [x], "mask_relu")
    x = node("Transpose", [x], "mask", perm=[1, 2, 3, 0])
    node("Mul", [x, INPUT], OUTPUT)

    shape = [BLOCKS, C, B, layout.FRAMES]
    graph = helper.make_graph(
        nodes, graph_name,
        [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info(OUTPUT, TensorProto.FLOAT, shape)],
        initializer=inits)
    opsets = [helper.make_opsetid("", OPSET)]
    if int8:
        opsets.append(helper.make_opsetid(CONTRIB_DOMAIN, 1))
    model = helper.make_model(graph, opset_imports=opsets, producer_name=producer)
    # The checker knows no contrib op; it still checks the graph's structure,
    # names and standard nodes, and passes over nodes of a domain it lacks.
    onnx.checker.check_model(model)
    return model


def parameter_count(model):
    """Weights and other parameters, float or 8-bit (scales and zero points
    counted too)."""
    return sum(int(np.prod(t.dims)) for t in model.graph.initializer
               if t.data_type in (TensorProto.FLOAT, TensorProto.INT8))
