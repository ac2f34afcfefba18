"""The ONNX graph of one package's network for windows of one length.

Inputs: "mix" (N, 2, L), N windows of audio, and "spec" (N, 4, 2048, T), their
complex-as-channels STFTs (re, im of channel 0, then of channel 1; T = ceil(L /
1024)). Outputs: "spec_out" (N, S, 4, 2048, T), each source's CaC
spectrogram, and "wave_out" (N, S, 2, L), each source's temporal-branch
waveform, both already scaled back to the input's level. The first axis is
left open (every statistic is taken per window) unless a fixed batch is
asked for. The host adds
wave_out to the inverse STFT of spec_out; STFTs, windows and overlap stay
outside, where reflect padding and an inverse transform are easy.

The network: both inputs normalised on their own; a spectral and a temporal
U-Net, each level a strided conv, GELU, residual DConv branch and a 1x1
rewrite with GLU; a cross-domain transformer between the two bottoms
(alternating self-attention and cross-attention layers); decoders mirroring
the encoders with the encoder outputs added as skips.
"""
import numpy as np

import positions
from graph_builder import EPS, GraphBuilder, check, tensor_info
from package_layout import Network


class _Net:
    """Builds the graph of `net` from `state` into a GraphBuilder."""

    def __init__(self, net: Network, state, keys_by_tokens=False):
        self.net, self.state, self.g = net, state, GraphBuilder()
        # Every constant weight of a MatMul as its second operand.
        self.keys_by_tokens = keys_by_tokens

    def w(self, key, shape=None):
        value = self.state[key]
        return self.g.weight(value if shape is None else value.reshape(shape), key)

    def conv(self, x, key, rank, pads=None, shape=None, **attrs):
        """A Conv of weight `key`.weight, a 1-D kernel widened to `rank`
        spatial axes by trailing ones unless `shape` says otherwise."""
        weight = self.state[f"{key}.weight"]
        shape = shape or weight.shape + (1,) * (rank + 2 - weight.ndim)
        pads = pads or [0] * (2 * rank)
        return self.g.op("Conv", [x, self.w(f"{key}.weight", shape), self.w(f"{key}.bias")],
                         "conv", pads=pads, **attrs)

    # Residual DConv branch, along the last axis (time).

    def dconv(self, x, prefix, c, rank):
        g = self.g
        # Spectral maps (1, C, F, T) are normalised per frequency row.
        axes, bshape = ([3, 1], (1, -1, 1, 1)) if rank == 2 else ([2, 1], (1, -1, 1))
        for j in range(self.net.dconv_depth):
            p, d = f"{prefix}.dconv.layers.{j}", 2 ** j
            if rank == 2:  # (h, C, 3) runs along time: a (1, 3) kernel
                kernel = (-1, c, 1, 3)
                y = self.conv(x, f"{p}.0", 2, [0, d, 0, d], kernel, dilations=[1, d])
            else:
                y = self.conv(x, f"{p}.0", 1, [d, d], dilations=[d])
            y = g.group_norm(y, axes, self.state[f"{p}.1.weight"], self.state[f"{p}.1.bias"],
                             bshape)
            y = self.conv(g.gelu(y), f"{p}.3", rank)
            y = g.group_norm(y, axes, self.state[f"{p}.4.weight"], self.state[f"{p}.4.bias"],
                             bshape)
            y = g.glu(y, c)
            y = g.op("Mul", [y, g.weight(self.state[f"{p}.6.scale"].reshape(bshape), "scale")])
            x = g.op("Add", [x, y], "dconv")
        return x

    # Encoders and decoders.

    def encoder(self, x, i):
        c = self.net.channels[i]
        x = self.conv(x, f"encoder.{i}.conv", 2, [2, 0, 2, 0], strides=[4, 1])
        x = self.dconv(self.g.gelu(x), f"encoder.{i}", c, 2)
        return self.g.glu(self.conv(x, f"encoder.{i}.rewrite", 2), c)

    def tencoder(self, x, i, length):
        g, c = self.g, self.net.channels[i]
        if length % 4:
            x = g.op("Pad", [x, g.ints([0, 0, 0, 0, 0, 4 - length % 4])], mode="constant")
        x = self.conv(x, f"tencoder.{i}.conv", 1, [2, 2], strides=[4])
        x = self.dconv(g.gelu(x), f"tencoder.{i}", c, 1)
        return g.glu(self.conv(x, f"tencoder.{i}.rewrite", 1), c)

    def skip_sum(self, x, skip):
        """x + skip, the decoders' input, with both shapes hidden from the
        runtime's planner (GraphBuilder.shape_hidden): each decoder's
        tensors have the shapes of its encoder's, whose buffers the planner
        would otherwise hand on to them and so hold through the transformer,
        where a run peaks (about 280 MiB at the published window). Both,
        since a sum takes the shape of an operand whose shape is known."""
        return self.g.op("Add", [self.g.shape_hidden(x), self.g.shape_hidden(skip)])

    def decoder(self, x, skip, d):
        g, c, last = self.g, self.net.channels[-1 - d], d == self.net.depth - 1
        x = self.skip_sum(x, skip)
        x = g.glu(self.conv(x, f"decoder.{d}.rewrite", 2, [1, 1, 1, 1]), c)
        x = self.dconv(x, f"decoder.{d}", c, 2)
        x = g.op("ConvTranspose", [x, self.w(f"decoder.{d}.conv_tr.weight"),
                                   self.w(f"decoder.{d}.conv_tr.bias")],
                 "conv_tr", kernel_shape=[8, 1], strides=[4, 1])
        rows = 4 * (self.net.freqs(self.net.depth - d) - 1) + 8
        x = g.op("Slice", [x, g.ints([2]), g.ints([rows - 2]), g.ints([2])])
        return x if last else g.gelu(x)

    def tdecoder(self, x, skip, d, length):
        g, c, last = self.g, self.net.channels[-1 - d], d == self.net.depth - 1
        x = self.skip_sum(x, skip)
        x = g.glu(self.conv(x, f"tdecoder.{d}.rewrite", 1, [1, 1]), c)
        x = self.dconv(x, f"tdecoder.{d}", c, 1)
        x = g.op("ConvTranspose", [x, self.w(f"tdecoder.{d}.conv_tr.weight"),
                                   self.w(f"tdecoder.{d}.conv_tr.bias")],
                 "conv_tr", kernel_shape=[8], strides=[4])
        x = g.op("Slice", [x, g.ints([2]), g.ints([2 + length]), g.ints([2])])
        return x if last else g.gelu(x)

    # Transformer.

    def linear(self, x, key, scale=1.0, rows=None):
        """x W^T + b of the Linear `key` (rows: a slice of its output rows)."""
        weight, bias = self.state[f"{key}.weight"], self.state[f"{key}.bias"]
        if rows is not None:
            weight, bias = weight[rows], bias[rows]
        y = self.g.op("MatMul", [x, self.g.weight(weight.T * scale, f"{key}.weight_t")])
        return self.g.op("Add", [y, self.g.weight(bias * scale, f"{key}.bias")], "linear")

    def layer_norm(self, x, key):
        return self.g.op("LayerNormalization", [x, self.w(f"{key}.weight"), self.w(f"{key}.bias")],
                         "layer_norm", axis=-1, epsilon=EPS)

    def attention(self, q, kv, key):
        """Multi-head attention, one head at a time: the scores of all heads
        at once would be heads * N * N floats (460 MB for the published
        window's spectral tokens, with their softmax), one head's an eighth."""
        g, w, heads = self.g, self.net.bottom, self.net.t_heads
        dim = w // heads
        weight, bias = self.state[f"{key}.in_proj_weight"], self.state[f"{key}.in_proj_bias"]

        def project(x, part, head, scale=1.0):
            rows = slice(part * w + head * dim, part * w + (head + 1) * dim)
            y = g.op("MatMul", [x, g.weight(weight[rows].T * scale, f"{key}.in_proj_t")])
            return g.op("Add", [y, g.weight(bias[rows] * scale, f"{key}.in_proj_bias")])

        def project_keys(kv_t, head):
            if self.keys_by_tokens:
                # The weight on the right, where an 8-bit MatMul takes it.
                return g.op("Transpose", [project(kv, 1, head)], perm=[0, 2, 1])
            # Keys come out transposed, (1, dim, N), from the transposed
            # tokens, which all heads share.
            rows = slice(w + head * dim, w + (head + 1) * dim)
            y = g.op("MatMul", [g.weight(weight[rows], f"{key}.in_proj_k"), kv_t])
            return g.op("Add", [y, g.weight(bias[rows][:, None], f"{key}.in_proj_k_bias")])

        kv_t = None if self.keys_by_tokens else g.op("Transpose", [kv], perm=[0, 2, 1])
        outs = []
        for h in range(heads):
            # The query carries the 1/sqrt(dim) of the scores (exact for 64).
            q_h = project(q, 0, h, 1.0 / np.sqrt(dim))
            k_h = project_keys(kv_t, h)
            scores = g.op("Softmax", [g.op("MatMul", [q_h, k_h], "scores")], axis=-1)
            outs.append(g.op("MatMul", [scores, project(kv, 2, h)]))
        out = g.op("Concat", outs, axis=-1)
        return self.linear(out, f"{key}.out_proj")

    def scaled(self, x, key):
        return self.g.op("Mul", [x, self.w(key)], "layer_scale")

    def feed_forward(self, x, key):
        return self.linear(self.g.gelu(self.linear(x, f"{key}.linear1")), f"{key}.linear2")

    def norm_out(self, x, key):
        # One group over the whole sequence, not per token.
        return self.g.group_norm(x, [2, 1], self.state[f"{key}.weight"],
                                 self.state[f"{key}.bias"], (1, 1, -1))

    def self_layer(self, x, key):
        g = self.g
        y = self.layer_norm(x, f"{key}.norm1")
        x = g.op("Add", [x, self.scaled(self.attention(y, y, f"{key}.self_attn"),
                                        f"{key}.gamma_1.scale")])
        y = self.feed_forward(self.layer_norm(x, f"{key}.norm2"), key)
        x = g.op("Add", [x, self.scaled(y, f"{key}.gamma_2.scale")])
        return self.norm_out(x, f"{key}.norm_out")

    def cross_layer(self, q, kv, key):
        g = self.g
        a = self.attention(self.layer_norm(q, f"{key}.norm1"), self.layer_norm(kv, f"{key}.norm2"),
                           f"{key}.cross_attn")
        x = g.op("Add", [q, self.scaled(a, f"{key}.gamma_1.scale")])
        y = self.feed_forward(self.layer_norm(x, f"{key}.norm3"), key)
        x = g.op("Add", [x, self.scaled(y, f"{key}.gamma_2.scale")])
        return self.norm_out(x, f"{key}.norm_out")

    def transformer(self, x, xt):
        """x (1, W, F, T) and xt (1, W, Tt) through the cross transformer."""
        g, net = self.g, self.net
        freqs, frames, w = net.freqs(net.depth), net.frames, net.bottom
        tokens_t = net.time_lengths()[-1]
        # Spectral tokens are time-major: n = t * F + f.
        x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 3, 2, 1]),
                             g.ints([0, frames * freqs, w])])
        xt = g.op("Transpose", [xt], perm=[0, 2, 1])
        x = g.op("Add", [self.layer_norm(x, "crosstransformer.norm_in"),
                         g.weight(positions.spectral(freqs, frames, w)[None], "pos_2d")])
        xt = g.op("Add", [self.layer_norm(xt, "crosstransformer.norm_in_t"),
                          g.weight(positions.temporal(tokens_t, w)[None], "pos_1d")])
        for n in range(net.t_layers):
            spec_key, time_key = f"crosstransformer.layers.{n}", f"crosstransformer.layers_t.{n}"
            if net.is_cross(n):
                # Both streams attend to the other as it was before this layer.
                x, xt = self.cross_layer(x, xt, spec_key), self.cross_layer(xt, x, time_key)
            else:
                x, xt = self.self_layer(x, spec_key), self.self_layer(xt, time_key)
        x = g.op("Transpose", [g.op("Reshape", [x, g.ints([0, frames, freqs, w])])],
                 perm=[0, 3, 2, 1])
        xt = g.op("Transpose", [xt], perm=[0, 2, 1])
        return x, xt

    # Input normalisation.

    def standardize(self, x, axes, count):
        """(x - mean) / (unbiased std + eps), and the mean and std."""
        g = self.g
        mean = g.mean(x, axes)
        d = g.op("Sub", [x, mean])
        var = g.op("Mul", [g.mean(g.op("Mul", [d, d]), axes), g.scalar(count / (count - 1))])
        std = g.op("Sqrt", [var])
        return g.op("Div", [d, g.op("Add", [std, g.scalar(EPS)])]), mean, std

    def build(self):
        g, net = self.g, self.net
        s, f, t, length = len(net.sources), net.bins, net.frames, net.segment
        x, mean, std = self.standardize("spec", [3, 2, 1], 4 * f * t)
        xt, mean_t, std_t = self.standardize("mix", [2, 1], 2 * length)
        lengths = net.time_lengths()
        skips, skips_t = [], []
        for i in range(net.depth):
            x = self.encoder(x, i)
            if i == 0:
                emb = net.freq_emb * self.state["freq_emb.embedding.weight"].T
                x = g.op("Add", [x, g.weight(emb[None, :, :, None], "freq_emb")])
            xt = self.tencoder(xt, i, lengths[i])
            skips.append(x)
            skips_t.append(xt)
        if net.upsample:
            x = self.conv(x, "channel_upsampler", 2)
            xt = self.conv(xt, "channel_upsampler_t", 1)
        x, xt = self.transformer(x, xt)
        if net.upsample:
            x = self.conv(x, "channel_downsampler", 2)
            xt = self.conv(xt, "channel_downsampler_t", 1)
        for d in range(net.depth):
            x = self.decoder(x, skips[-1 - d], d)
            xt = self.tdecoder(xt, skips_t[-1 - d], d, lengths[-2 - d])
        x = g.op("Reshape", [x, g.ints([0, s, 4, f, t])])
        # Each window's statistics gain the sources' axis, so that they line
        # up with their window, not with the sources, when there are several.
        std, mean, std_t, mean_t = (g.op("Unsqueeze", [v, g.ints([1])])
                                    for v in (std, mean, std_t, mean_t))
        g.op("Add", [g.op("Mul", [x, std]), mean], output="spec_out")
        xt = g.op("Reshape", [xt, g.ints([0, s, 2, length])])
        g.op("Add", [g.op("Mul", [xt, std_t]), mean_t], output="wave_out")
        return g


def build_model(net, state, graph_name="htdemucs", producer="convert_set", batch="N",
                keys_by_tokens=False):
    """The ModelProto of `net` (a package_layout.Network) with the float32
    arrays of `state`; `batch` is the first axis of inputs and outputs, a
    name when open, a number when fixed. keys_by_tokens projects the
    attention keys with the weight as the second operand, as the 8-bit
    rewrite needs it."""
    g = _Net(net, state, keys_by_tokens).build()
    s, f, t, length = len(net.sources), net.bins, net.frames, net.segment
    n = batch
    model = g.model([tensor_info("mix", (n, 2, length)), tensor_info("spec", (n, 4, f, t))],
                    [tensor_info("spec_out", (n, s, 4, f, t)),
                     tensor_info("wave_out", (n, s, 2, length))],
                    graph_name, producer)
    check(model)
    return model
