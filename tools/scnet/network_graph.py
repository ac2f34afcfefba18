"""Builds the opset-17 ONNX graph of an SCNet network from its state dict.

Input "mix", float (batch, 4, 2049, T): the complex-as-channels spectrogram
of one window (channel 2c + r: audio channel c, r = 0 real, 1 imaginary).
Output "stems", float (batch, 16, 2049, T), channel 4s + 2c + r for source s
(drums, bass, other, vocals): each stem's spectrogram, no mask. The batch is
open; T is fixed by the window (layout.frames), since the dual-path layers
take a real FFT along the frames as constant matrices.

How the network maps onto opset 17:
- band convolutions: Slice + Conv with kernel (k, 1), stride (s, 1) and the
  band's zero padding as the Conv's pads;
- conv modules (per frequency row, along time): Conv with kernels (1, 3)
  and (1, 1) on the 4-D map, the depth-wise one with group = h, so that no
  reshape to rows is needed; their GroupNorms take statistics over channels
  and time of each row;
- GroupNorm, GELU, GLU and Swish are composed (none is an opset-17
  operator); every mean is taken one axis at a time (graph_builder.py): the
  dual-path norms reduce over millions of elements;
- the BiLSTMs are bidirectional LSTM nodes with their gates reordered
  (PyTorch i, f, g, o to ONNX i, o, f, c) and both biases, each run on
  pieces of its batch (path()) to bound its memory; the dual-path
  layers keep their map as (rows, frames, batch, channels), so that the
  LSTMs' sequences need no general transpose (separation());
- the real FFT along frames and its inverse are MatMuls with constant
  cos/sin matrices (orthonormal), the inverse weighting bins 1 to T/2 - 1
  twice and dropping the imaginary parts of bins 0 and T/2;
- the decoder's fusion convolution reads [x, x]; it is computed as one
  convolution of x with the sum of the two halves of its weight, the same
  sum in another order at half the operations;
- transposed convolutions as stored ((in, out, k, 1)), cropped to the
  encoder band's input rows by their pads;
- a GLU after a convolution is two convolutions, one per half of the
  output channels: the full-width output is never held.

With int8, the LSTMs and the dual-path linear layers (nine tenths of the
weights) hold 8-bit weights (per gate row or output column, symmetric:
tools/graph_eval/quantize.py) as ONNX Runtime's com.microsoft
DynamicQuantizeLSTM and DynamicQuantizeMatMul, which quantize their
activations at run time. Everything else stays float.
"""
import math
import os
import sys

import numpy as np
from onnx import helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..")]
sys.path.append(os.path.join(HERE, "..", "htdemucs"))

import layout  # noqa: E402
from graph_builder import GraphBuilder, check, tensor_info  # noqa: E402
from graph_eval import lstm_weights  # noqa: E402
from graph_eval.quantize import quantize_weights  # noqa: E402

INPUT = "mix"
OUTPUT = "stems"
BATCH = "batch"  # the name of the open first axis
CONTRIB_DOMAIN = "com.microsoft"
PIECE_BYTES = 64 << 20  # of an LSTM's gates at once (see path())


def real_fft_matrices(frames):
    """(forward [T, 2K], inverse [2K, T]) for T = `frames`, K = T/2 + 1:
    x @ forward = [Re | Im] of the orthonormal real FFT of x along its last
    axis; [Re | Im] @ inverse = its inverse of length T."""
    k = frames // 2 + 1
    n = np.arange(frames)[:, None]
    angle = 2.0 * np.pi * n * np.arange(k)[None, :] / frames
    scale = 1.0 / math.sqrt(frames)
    forward = np.concatenate([np.cos(angle), -np.sin(angle)], axis=1) * scale
    weight = np.full(k, 2.0)
    weight[0] = weight[-1] = 1.0  # bins 0 and T/2 have no mirror image
    # sin vanishes at bins 0 and T/2, which drops their imaginary parts.
    inverse = np.concatenate([np.cos(angle).T * weight[:, None],
                              -np.sin(angle).T * weight[:, None]], axis=0) * scale
    return forward, inverse


class _Network:
    def __init__(self, config, state, frames, int8):
        self.g = GraphBuilder()
        self.config, self.state, self.frames, self.int8 = config, state, frames, int8

    def w(self, key, shape=None):
        value = self.state[key]
        return self.g.weight(value if shape is None else np.reshape(value, shape), "w")

    def conv(self, x, key, op="Conv", **attrs):
        return self.g.op(op, [x, self.w(f"{key}.weight"), self.w(f"{key}.bias")], **attrs)

    def glu_conv(self, x, weight, bias, **attrs):
        """GLU over the channels of a convolution's output, as two
        convolutions, one per half of its output channels: the full output
        and the two copies a Split makes of it are never held."""
        g, half = self.g, weight.shape[0] // 2
        a, b = (g.op("Conv", [x, g.weight(weight[i * half:(i + 1) * half]),
                              g.weight(bias[i * half:(i + 1) * half])], **attrs)
                for i in range(2))
        return g.op("Mul", [a, g.op("Sigmoid", [b])], "glu")

    def slice(self, x, axis, start, end):
        g = self.g
        return g.op("Slice", [x, g.ints([start]), g.ints([end]), g.ints([axis])])

    # Encoder.

    def conv_module_layer(self, x, key, channels):
        """One residual layer of a conv module, applied along time to every
        frequency row of x (B, C, f, T)."""
        g, h = self.g, channels // layout.COMPRESS
        s = self.state
        row = [0, 1, 0, 1]  # a kernel of 3 along time, padded by one
        u = g.group_norm(x, [3, 1], s[f"{key}.0.weight"], s[f"{key}.0.bias"], (1, channels, 1, 1))
        u = self.glu_conv(u, s[f"{key}.1.weight"].reshape(2 * h, channels, 1, 3),
                          s[f"{key}.1.bias"], kernel_shape=[1, 3], pads=row)
        u = g.op("Conv", [u, self.w(f"{key}.3.weight", (h, 1, 1, 3)), self.w(f"{key}.3.bias")],
                 kernel_shape=[1, 3], pads=row, group=h)
        u = g.group_norm(u, [3, 1], s[f"{key}.4.weight"], s[f"{key}.4.bias"], (1, h, 1, 1))
        u = g.op("Mul", [u, g.op("Sigmoid", [u])], "swish")
        u = g.op("Conv", [u, self.w(f"{key}.6.weight", (channels, h, 1, 1)),
                          self.w(f"{key}.6.bias")], kernel_shape=[1, 1])
        return g.op("Add", [x, u], "residual")

    def encoder(self, e, table, x):
        """(block output, skip) of encoder e."""
        g, p, channels = self.g, f"encoder.{e}", self.config.dims[e + 1]
        outs = []
        for b, band in enumerate(table):
            part = self.slice(x, 2, band.start, band.start + band.rows)
            part = self.conv(part, f"{p}.SDlayer.convs.{b}", kernel_shape=[band.kernel, 1],
                             strides=[band.stride, 1], pads=[band.pad_low, 0, band.pad_high, 0])
            for layer in range(layout.CONV_DEPTHS[b]):
                part = self.conv_module_layer(part, f"{p}.conv_modules.{b}.layers.{layer}",
                                              channels)
            outs.append(g.gelu(part))
        skip = g.op("Concat", outs, "skip", axis=2)
        return self.conv(skip, f"{p}.globalconv", kernel_shape=[3, 3], pads=[1, 1, 1, 1]), skip

    # Separation network.

    def lstm(self, key, width):
        """A function of x (seq, batch, width) giving Y (seq, 2, batch,
        width) of the bidirectional LSTM `key`; its weights are stored once
        however often it is called."""
        s, g = self.state, self.g

        def gates(name):  # both directions, gate blocks in ONNX's order
            return np.stack([lstm_weights.onnx_gates(s[f"{key}.{name}_l0{suffix}"], width)
                             for suffix in ("", "_reverse")])
        w, r = gates("weight_ih"), gates("weight_hh")
        b = g.weight(np.concatenate([gates("bias_ih"), gates("bias_hh")], axis=1))
        if not self.int8:
            w, r = g.weight(w), g.weight(r)
            return lambda x: g.op("LSTM", [x, w, r, b], "lstm", hidden_size=width,
                                  direction="bidirectional")
        wq, w_scale, w_zero = lstm_weights.quantized(w)
        rq, r_scale, r_zero = lstm_weights.quantized(r)
        inputs = [g.constant(wq, "w_int8"), g.constant(rq, "r_int8"), b,
                  "", "", "", "",  # sequence_lens, initial_h, initial_c, P
                  g.weight(w_scale), g.constant(w_zero, "w_zero"),
                  g.weight(r_scale), g.constant(r_zero, "r_zero")]
        return lambda x: g.op("DynamicQuantizeLSTM", [x] + inputs, "lstm_int8",
                              domain=CONTRIB_DOMAIN, hidden_size=width,
                              direction="bidirectional")

    def product(self, weight, bias=None):
        """A function of x giving x @ weight (+ bias) over its last axis."""
        g = self.g
        if not self.int8:
            w = g.weight(weight)
            if bias is None:
                return lambda x: g.op("MatMul", [x, w])
            b = g.weight(bias)
            return lambda x: g.op("Add", [g.op("MatMul", [x, w]), b])
        q, scale = quantize_weights(weight, axis=1)
        inputs = [g.constant(q, "w_int8"), g.weight(scale),
                  g.constant(np.zeros(scale.shape, np.int8), "w_zero")]
        if bias is not None:
            inputs.append(g.weight(bias))
        return lambda x: g.op("DynamicQuantizeMatMul", [x] + inputs, "linear_int8",
                              domain=CONTRIB_DOMAIN)

    def path(self, x, key, p, width, rows, frames):
        """x + one path of a dual-path layer over x (rows, frames, B, width):
        p = 0 runs the LSTM along frequency, p = 1 along frames."""
        g = self.g
        s = self.state
        u = g.group_norm(x, [3, 1, 0], s[f"{key}.norm_layers.{p}.weight"],
                         s[f"{key}.norm_layers.{p}.bias"], (1, 1, 1, width))
        # Sequence axis first, the other two axes as the LSTM's batch.
        seq, other = (rows, frames) if p == 0 else (frames, rows)
        if p == 1:
            u = g.op("Transpose", [u], perm=[1, 0, 2, 3])
        lstm = self.lstm(f"{key}.lstm_layers.{p}", width)
        # The linear layer reads [forward | backward]: the product of each
        # direction's block of Y (seq, 2, batch, width) with its half of the
        # weight, summed, needs no transpose of Y.
        weight = s[f"{key}.linear_layers.{p}.weight"].T
        forward = self.product(weight[:width], s[f"{key}.linear_layers.{p}.bias"])
        backward = self.product(weight[width:])
        # ONNX Runtime's LSTM holds its gates for every step and row at once
        # (four floats per channel): for scnet_large's window, 166 MB per
        # direction. It runs on as many pieces of its batch as keep that near
        # PIECE_BYTES for one window, one after the other: three pieces took
        # a third off the whole graph's peak memory (1.07 to 0.7 GB, 8-bit)
        # for a few per cent more time.
        pieces = min(other, -(-seq * other * 4 * width * 4 // PIECE_BYTES))
        sizes = [other // pieces + (i < other % pieces) for i in range(pieces)]
        parts = g.op("Split", [u, g.ints(sizes)], outputs=pieces, axis=1) if pieces > 1 else [u]
        outs = []
        for part, size in zip(parts if pieces > 1 else [parts[0]], sizes):
            y = lstm(g.op("Reshape", [part, g.ints([seq, -1, width])]))
            fwd, bwd = (g.op("Reshape", [half, g.ints([seq, -1, width])])
                        for half in g.op("Split", [y, g.ints([1, 1])], outputs=2, axis=1))
            y = g.op("Add", [forward(fwd), backward(bwd)])
            outs.append(g.op("Reshape", [y, g.ints([seq, size, -1, width])]))
        y = g.op("Concat", outs, axis=1) if pieces > 1 else outs[0]
        if p == 1:
            y = g.op("Transpose", [y], perm=[1, 0, 2, 3])
        return g.op("Add", [x, y], "residual")

    def separation(self, x, rows):
        """The dual-path layers over x (B, C, rows, T). They work on the map
        laid out as (rows, frames, B, channels): the frequency path's
        sequences are then a reshape away and the time path's a swap of the
        two outer axes, which moves whole (B, channels) blocks; a general
        transpose per path would cost a fifth of the network's time."""
        g = self.g
        forward, inverse = real_fft_matrices(self.frames)
        bins = self.frames // 2 + 1
        # Multiplied from the left, along the frames axis of (rows, T, B * D).
        forward, inverse = g.weight(forward.T, "rfft"), g.weight(inverse.T, "irfft")
        x = g.op("Transpose", [x], perm=[2, 3, 0, 1])
        for i in range(layout.DUAL_PATH_LAYERS):
            width = layout.dual_path_width(self.config, i)
            frames = self.frames if i % 2 == 0 else bins
            key = f"separation_net.dp_modules.{i}"
            x = self.path(x, key, 0, width, rows, frames)
            x = self.path(x, key, 1, width, rows, frames)
            if i % 2 == 0:
                # (F, T, B, D) -> [Re | Im] along frames -> (F, K, B, 2D)
                x = g.op("MatMul", [forward, g.op("Reshape", [x, g.ints([rows, self.frames, -1])])])
                re, im = (g.op("Reshape", [part, g.ints([rows, bins, -1, width])])
                          for part in g.op("Split", [x, g.ints([bins, bins])], outputs=2, axis=1))
                x = g.op("Concat", [re, im], "spectrum", axis=3)
            else:
                half = width // 2
                re, im = g.op("Split", [x, g.ints([half, half])], outputs=2, axis=3)
                x = g.op("Reshape", [g.op("Concat", [re, im], axis=1),
                                     g.ints([rows, 2 * bins, -1])])
                x = g.op("MatMul", [inverse, x])
                x = g.op("Reshape", [x, g.ints([rows, self.frames, -1, half])], "frames")
        return g.op("Transpose", [x], perm=[2, 3, 0, 1])

    # Decoder.

    def decoder(self, d, table, skip, x, output=None):
        g, p = self.g, f"decoder.{d}"
        channels = self.config.dims[3 - d]
        x = g.op("Add", [x, skip], "fused")
        weight = self.state[f"{p}.0.conv.weight"]
        both = weight[:, :channels] + weight[:, channels:]
        x = self.glu_conv(x, both, self.state[f"{p}.0.conv.bias"], kernel_shape=[3, 3],
                          pads=[1, 1, 1, 1])
        outs, start = [], 0
        for b, band in enumerate(table):
            part = self.slice(x, 2, start, start + band.out_rows)
            start += band.out_rows
            # Cropped to the band's rows by the pads, which take rows off a
            # transposed convolution's output: no copy through a Slice.
            full = (band.out_rows - 1) * band.stride + band.kernel
            crop = abs(full - band.rows) // 2
            outs.append(self.conv(part, f"{p}.1.convtrs.{b}", "ConvTranspose",
                                  kernel_shape=[band.kernel, 1], strides=[band.stride, 1],
                                  pads=[crop, 0, full - band.rows - crop, 0]))
        return g.op("Concat", outs, "bands", output=output, axis=2)

    def build(self, graph_name, producer):
        levels = layout.levels(self.config)
        x, skips = INPUT, []
        for e, table in enumerate(levels):
            x, skip = self.encoder(e, table, x)
            skips.append(skip)
        x = self.separation(x, sum(b.out_rows for b in levels[-1]))
        for d in range(3):
            x = self.decoder(d, levels[2 - d], skips[2 - d], x,
                             output=OUTPUT if d == 2 else None)
        channels = self.config.dims[0]
        model = self.g.model(
            [tensor_info(INPUT, [BATCH, channels, layout.BINS, self.frames])],
            [tensor_info(OUTPUT, [BATCH, channels * len(layout.SOURCES), layout.BINS,
                                  self.frames])],
            graph_name, producer)
        if self.int8:
            model.opset_import.append(helper.make_opsetid(CONTRIB_DOMAIN, 1))
        # The checker passes over the contrib nodes and checks the rest.
        check(model)
        return model


def build_model(config, state, chunk, int8=False, graph_name="scnet", producer="scnet"):
    """The ONNX model of `state` (key -> float32 array, checked against
    `config`, a layout.Config) for windows of `chunk` samples."""
    return _Network(config, state, layout.frames(chunk), int8).build(graph_name, producer)
