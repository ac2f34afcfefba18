"""The network a package's kwargs describe: which constructor values the
converted graph can reproduce, the sizes they lead to, and every key and
shape of the state dict that goes with them.

Only the hybrid transformer variant whose two branches stay apart down to the
transformer is covered: complex-as-channels spectrogram, no band splitting,
no normalisation in the encoder and decoder layers, residual DConv branches
in every encoder and decoder layer, dense attention with sinusoidal
positions, pre-norm transformer layers with LayerScale and a whole-sequence
output norm.
"""
from collections import OrderedDict
from dataclasses import dataclass
from fractions import Fraction
import math
import re

# The published four-source models' sources, in their output order; a
# package may name others (the six-source model adds guitar and piano).
FOUR_SOURCES = ("drums", "bass", "other", "vocals")
# What the library takes as a stem's name, and how many one set may have.
SOURCE_NAME = re.compile(r"[a-z0-9_]{1,31}")
MAX_SOURCES = 16

# What the graph is built for, kwarg by kwarg: the values it takes as they
# are (a missing kwarg stands for the class's default, which is the value).
FIXED = {
    "audio_channels": 2, "samplerate": 44100, "nfft": 4096, "cac": True,
    "channels_time": None, "rewrite": True, "multi_freqs": [], "kernel_size": 8, "stride": 4,
    "context": 1, "context_enc": 0, "dconv_mode": 3, "t_emb": "sin", "t_max_period": 10000.0,
    "t_weight_pos_embed": 1.0, "t_sin_random_shift": 0, "t_norm_in": True,
    "t_norm_in_group": False, "t_group_norm": False, "t_norm_first": True, "t_norm_out": True,
    "t_layer_scale": True, "t_gelu": True, "t_sparse_self_attn": False,
    "t_sparse_cross_attn": False, "t_cross_first": False, "use_train_segment": True,
}
# Sizes the graph follows, with the smallest value that makes sense.
SIZES = {"channels": 1, "growth": 1, "depth": 1, "bottom_channels": 0, "t_layers": 1,
         "t_heads": 1, "dconv_depth": 1, "dconv_comp": 1}

# Everything else a published package passes to the constructor, as it
# passes it; values the graph never reads (training-time options).
PUBLISHED = {
    "sources": list(FOUR_SOURCES), "audio_channels": 2, "samplerate": 44100,
    "segment": Fraction(39, 5), "channels": 48, "channels_time": None, "growth": 2,
    "nfft": 4096, "wiener_iters": 0, "end_iters": 0, "wiener_residual": False, "cac": True,
    "depth": 4, "rewrite": True, "multi_freqs": [], "multi_freqs_depth": 3, "freq_emb": 0.2,
    "emb_scale": 10, "emb_smooth": True, "kernel_size": 8, "stride": 4, "time_stride": 2,
    "context": 1, "context_enc": 0, "norm_starts": 4, "norm_groups": 4, "dconv_mode": 3,
    "dconv_depth": 2, "dconv_comp": 8, "dconv_init": 1e-3, "bottom_channels": 512,
    "t_layers": 5, "t_hidden_scale": 4.0, "t_heads": 8, "t_dropout": 0.02,
    "t_layer_scale": True, "t_gelu": True, "t_emb": "sin", "t_max_positions": 10000,
    "t_max_period": 10000.0, "t_weight_pos_embed": 1.0, "t_cape_mean_normalize": True,
    "t_cape_augment": True, "t_cape_glob_loc_scale": [5000.0, 1.0, 1.4],
    "t_sin_random_shift": 0, "t_norm_in": True, "t_norm_in_group": False,
    "t_group_norm": False, "t_norm_first": True, "t_norm_out": True, "t_weight_decay": 0.0,
    "t_lr": None, "t_sparse_self_attn": False, "t_sparse_cross_attn": False,
    "t_mask_type": "diag", "t_mask_random_seed": 42, "t_sparse_attn_window": 400,
    "t_global_window": 100, "t_sparsity": 0.95, "t_auto_sparsity": False,
    "t_cross_first": False, "rescale": 0.1,
}


class LayoutError(Exception):
    """A package whose kwargs or state describe another network."""


@dataclass(frozen=True)
class Network:
    sources: tuple       # output order
    segment: int         # samples per model window
    channels: tuple      # output channels of encoder level 0, 1, ...
    bottom: int          # transformer width (the up-sampler's output, or the last level)
    upsample: bool       # 1x1 convs between the last level and the transformer
    t_layers: int
    t_heads: int
    t_hidden: int        # feed-forward width
    dconv_depth: int
    dconv_comp: int
    freq_emb: float      # factor of the stored frequency embedding
    nfft: int = 4096
    audio_channels: int = 2
    stride: int = 4
    kernel: int = 8

    @property
    def depth(self):
        return len(self.channels)

    @property
    def hop(self):
        return self.nfft // 4

    @property
    def bins(self):
        return self.nfft // 2

    @property
    def frames(self):
        return -(-self.segment // self.hop)

    def freqs(self, level):
        """Frequency rows at the input of encoder level `level`."""
        return self.bins // self.stride ** level

    def time_lengths(self):
        """Unpadded input length of every temporal encoder level, then the
        length at the bottom."""
        lengths = [self.segment]
        for _ in range(self.depth):
            lengths.append(-(-lengths[-1] // self.stride))
        return lengths

    def dconv_hidden(self, c):
        return int(c / self.dconv_comp)

    def is_cross(self, n):
        return n % 2 == 1


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _sources(sources):
    """The kwargs' source names as a tuple; LayoutError for a list the
    library could not name its stems by."""
    if not isinstance(sources, list) or not sources:
        raise LayoutError(f"kwargs sources is {sources!r:.80}, expected a list of 1 to "
                          f"{MAX_SOURCES} names")
    if len(sources) > MAX_SOURCES:
        raise LayoutError(f"kwargs sources names {len(sources)} sources, at most "
                          f"{MAX_SOURCES} are supported")
    for name in sources:
        if not isinstance(name, str) or not SOURCE_NAME.fullmatch(name):
            raise LayoutError(f"kwargs sources has {name!r:.40}, expected a name of 1 to 31 "
                              "lower-case letters, digits or '_'")
    for i, name in enumerate(sources):
        if name in sources[:i]:
            raise LayoutError(f"kwargs sources names {name!r} twice")
    return tuple(sources)


def network_of(kwargs):
    """The Network of a package's kwargs; LayoutError names the first kwarg
    the graph cannot follow."""
    if not isinstance(kwargs, dict):
        raise LayoutError(f"kwargs is a {type(kwargs).__name__}, not a dict")
    for name, value in FIXED.items():
        if name in kwargs and (kwargs[name] != value or type(kwargs[name]) is not type(value)):
            if not (isinstance(value, float) and _is_int(kwargs[name])
                    and kwargs[name] == value):
                raise LayoutError(f"kwargs {name} is {kwargs[name]!r}, only {value!r} "
                                  "is supported")

    def size(name):
        value = kwargs.get(name, PUBLISHED[name])
        if not _is_int(value) or value < SIZES[name]:
            raise LayoutError(f"kwargs {name} is {value!r}, expected an integer "
                              f">= {SIZES[name]}")
        return value

    def number(name):
        value = kwargs.get(name, PUBLISHED[name])
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value) or value <= 0:
            raise LayoutError(f"kwargs {name} is {value!r}, expected a positive number")
        return float(value)

    sources = _sources(kwargs.get("sources"))
    segment = kwargs.get("segment")
    if isinstance(segment, bool) or not isinstance(segment, (int, float, Fraction)):
        raise LayoutError(f"kwargs segment is {segment!r:.40}, expected a number of seconds")
    depth, growth = size("depth"), size("growth")
    norm_starts = kwargs.get("norm_starts", PUBLISHED["norm_starts"])
    if not _is_int(norm_starts) or norm_starts < depth:
        raise LayoutError(f"kwargs norm_starts is {norm_starts!r}, expected an integer "
                          f">= depth {depth}")
    channels, c = [], size("channels")
    for _ in range(depth):
        channels.append(c)
        c = int(growth * c)
    bottom_channels = size("bottom_channels")
    bottom = bottom_channels or channels[-1]
    net = Network(
        sources=sources, segment=int(segment * 44100),
        channels=tuple(channels), bottom=bottom, upsample=bottom_channels > 0,
        t_layers=size("t_layers"), t_heads=size("t_heads"),
        t_hidden=int(bottom * number("t_hidden_scale")), dconv_depth=size("dconv_depth"),
        dconv_comp=size("dconv_comp"), freq_emb=number("freq_emb") * number("emb_scale"))
    if net.bottom % net.t_heads:
        raise LayoutError(f"kwargs t_heads {net.t_heads} does not divide the transformer "
                          f"width {net.bottom}")
    if net.bottom % 2 or (net.bottom // 2) % 2:
        raise LayoutError(f"transformer width {net.bottom} is not a multiple of 4")
    for level in range(depth):
        if net.freqs(level) <= net.kernel:
            raise LayoutError(f"kwargs depth {depth} leaves {net.freqs(level)} frequency rows "
                              f"at level {level}, merged layers are not supported")
    for c in channels:
        if net.dconv_hidden(c) < 1:
            raise LayoutError(f"kwargs dconv_comp {net.dconv_comp} leaves no DConv channel "
                              f"for {c} channels")
    if net.segment < 2 * net.nfft:
        raise LayoutError(f"kwargs segment {segment} gives {net.segment} samples, "
                          f"fewer than {2 * net.nfft}")
    return net


def _dconv(prefix, net, c):
    h = net.dconv_hidden(c)
    keys = OrderedDict()
    for j in range(net.dconv_depth):
        p = f"{prefix}.dconv.layers.{j}"
        keys.update({f"{p}.0.weight": (h, c, 3), f"{p}.0.bias": (h,),
                     f"{p}.1.weight": (h,), f"{p}.1.bias": (h,),
                     f"{p}.3.weight": (2 * c, h, 1), f"{p}.3.bias": (2 * c,),
                     f"{p}.4.weight": (2 * c,), f"{p}.4.bias": (2 * c,),
                     f"{p}.6.scale": (c,)})
    return keys


def _layer(prefix, net, cross):
    w, f = net.bottom, net.t_hidden
    attn = "cross_attn" if cross else "self_attn"
    keys = OrderedDict([
        (f"{prefix}.{attn}.in_proj_weight", (3 * w, w)), (f"{prefix}.{attn}.in_proj_bias", (3 * w,)),
        (f"{prefix}.{attn}.out_proj.weight", (w, w)), (f"{prefix}.{attn}.out_proj.bias", (w,)),
        (f"{prefix}.linear1.weight", (f, w)), (f"{prefix}.linear1.bias", (f,)),
        (f"{prefix}.linear2.weight", (w, f)), (f"{prefix}.linear2.bias", (w,))])
    for norm in ("norm1", "norm2", "norm3", "norm_out") if cross else ("norm1", "norm2", "norm_out"):
        keys.update({f"{prefix}.{norm}.weight": (w,), f"{prefix}.{norm}.bias": (w,)})
    keys.update({f"{prefix}.gamma_1.scale": (w,), f"{prefix}.gamma_2.scale": (w,)})
    return keys


def expected_shapes(net):
    """Every key of the state dict of `net` with its shape, in the order the
    model lists them."""
    chin_spec = 2 * net.audio_channels
    s = len(net.sources)
    ins = (chin_spec,) + net.channels[:-1]
    keys = OrderedDict()
    for i, (cin, c) in enumerate(zip(ins, net.channels)):
        keys.update({f"encoder.{i}.conv.weight": (c, cin, 8, 1), f"encoder.{i}.conv.bias": (c,),
                     f"encoder.{i}.rewrite.weight": (2 * c, c, 1, 1),
                     f"encoder.{i}.rewrite.bias": (2 * c,)})
        keys.update(_dconv(f"encoder.{i}", net, c))
    outs = (chin_spec * s,) + net.channels[:-1]
    for d in range(net.depth):
        c, cout = net.channels[-1 - d], outs[-1 - d]
        keys.update({f"decoder.{d}.conv_tr.weight": (c, cout, 8, 1),
                     f"decoder.{d}.conv_tr.bias": (cout,),
                     f"decoder.{d}.rewrite.weight": (2 * c, c, 3, 3),
                     f"decoder.{d}.rewrite.bias": (2 * c,)})
        keys.update(_dconv(f"decoder.{d}", net, c))
    tins = (net.audio_channels,) + net.channels[:-1]
    for i, (cin, c) in enumerate(zip(tins, net.channels)):
        keys.update({f"tencoder.{i}.conv.weight": (c, cin, 8), f"tencoder.{i}.conv.bias": (c,),
                     f"tencoder.{i}.rewrite.weight": (2 * c, c, 1),
                     f"tencoder.{i}.rewrite.bias": (2 * c,)})
        keys.update(_dconv(f"tencoder.{i}", net, c))
    touts = (net.audio_channels * s,) + net.channels[:-1]
    for d in range(net.depth):
        c, cout = net.channels[-1 - d], touts[-1 - d]
        keys.update({f"tdecoder.{d}.conv_tr.weight": (c, cout, 8),
                     f"tdecoder.{d}.conv_tr.bias": (cout,),
                     f"tdecoder.{d}.rewrite.weight": (2 * c, c, 3),
                     f"tdecoder.{d}.rewrite.bias": (2 * c,)})
        keys.update(_dconv(f"tdecoder.{d}", net, c))
    keys["freq_emb.embedding.weight"] = (net.freqs(1), net.channels[0])
    if net.upsample:
        last = net.channels[-1]
        for name in ("channel_upsampler", "channel_downsampler",
                     "channel_upsampler_t", "channel_downsampler_t"):
            shape = (net.bottom, last, 1) if "up" in name else (last, net.bottom, 1)
            keys.update({f"{name}.weight": shape, f"{name}.bias": (shape[0],)})
    for name in ("norm_in", "norm_in_t"):
        keys.update({f"crosstransformer.{name}.weight": (net.bottom,),
                     f"crosstransformer.{name}.bias": (net.bottom,)})
    for stream in ("layers", "layers_t"):
        for n in range(net.t_layers):
            keys.update(_layer(f"crosstransformer.{stream}.{n}", net, net.is_cross(n)))
    return keys
