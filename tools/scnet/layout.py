"""The SCNet network's configurations, the sizes they derive from and the
state dict they hold: every key with its shape. The converter checks
checkpoints against it and recognises the configuration from the shapes, the
random-checkpoint writer and the graph builder take their sizes from it.

Two configurations were published, "scnet" (small) and "scnet_large"; they
differ only in the channel widths (`dims`) and the band proportions. The
band proportions leave no trace in the weights, so a checkpoint's
configuration is known by its widths alone. "reduced" is the same network
at a fraction of the width, for quick tests, and never a published file.
"""
import math
from collections import OrderedDict
from dataclasses import dataclass

SOURCES = ("drums", "bass", "other", "vocals")
AUDIO_CHANNELS = 2
SAMPLE_RATE = 44100
NFFT = 4096
HOP = 1024
BINS = NFFT // 2 + 1  # the Nyquist bin is kept
STFT_SCALE = 1.0 / math.sqrt(NFFT)  # "normalized": 1/64
BAND_STRIDES = (1, 4, 16)
BAND_KERNELS = (3, 4, 16)
CONV_DEPTHS = (3, 2, 1)
COMPRESS = 4  # conv-module hidden width = channels / 4
CONV_KERNEL = 3
DUAL_PATH_LAYERS = 6
EPS = 1e-5  # every GroupNorm's
PUBLISHED_CHUNK = 485100  # samples of one model window in the published procedure


@dataclass(frozen=True)
class Config:
    name: str
    dims: tuple  # channels per level; dims[0] = 4 = 2 audio channels x (re, im)
    band_sr: tuple  # proportions of the low and middle bands (the high one takes the rest)


CONFIGS = OrderedDict((c.name, c) for c in (
    Config("scnet", (4, 32, 64, 128), (0.175, 0.392, 0.433)),
    Config("scnet_large", (4, 64, 128, 256), (0.225, 0.372, 0.403)),
    # Every level's width a multiple of COMPRESS, as the conv modules need;
    # the small model's bands, so that the band tables are the published ones.
    Config("reduced", (4, 8, 12, 16), (0.175, 0.392, 0.433)),
))
PUBLISHED_CONFIGS = ("scnet", "scnet_large")
TEST_CONFIG = "reduced"

# The two release files whose configuration is published, by file name: the
# SHA-256 other projects report for them, and their configuration.
PUBLISHED_FILES = {
    "SCNet-large_starrytong_fixed.ckpt":
        ("65900dfa07d6b6e5d784c0f143920200a4bd281d6e78a806c549d0b912d5885e", "scnet_large"),
    "scnet_checkpoint_musdb18.ckpt":
        ("1bc0d1abb20bfdf966dcd07637bafd03e4bc13653d09ef18bc9b3e342eafe2aa", "scnet"),
}


@dataclass(frozen=True)
class Band:
    start: int  # first row of the band in the level's input
    rows: int  # rows of the band in the level's input
    pad_low: int  # zero rows added before the strided convolution
    pad_high: int
    out_rows: int  # rows after it
    kernel: int
    stride: int


def bands(rows, band_sr):
    """The three bands of an encoder level of `rows` frequency rows. The
    split points are ceil(rows * SR0) and ceil(rows * (SR0 + SR1)); the
    stride-1 band is padded by one row on each side for its kernel of 3,
    a strided band by as many rows as make it a multiple of its stride,
    half of them (rounded down) below."""
    first = math.ceil(rows * band_sr[0])
    second = math.ceil(rows * (band_sr[0] + band_sr[1]))
    edges = (0, first, second, rows)
    result = []
    for b in range(3):
        n, k, s = edges[b + 1] - edges[b], BAND_KERNELS[b], BAND_STRIDES[b]
        if s == 1:
            low = high = (k - 1) // 2
        else:
            total = (s - n % s) % s
            low, high = total // 2, total - total // 2
        out = (n + low + high - k) // s + 1
        result.append(Band(edges[b], n, low, high, out, k, s))
    return tuple(result)


def levels(config):
    """The band tables of the three encoder levels, outermost first."""
    rows, result = BINS, []
    for _ in range(3):
        table = bands(rows, config.band_sr)
        result.append(table)
        rows = sum(b.out_rows for b in table)
    return tuple(result)


def frames(chunk):
    """Frames of a window of `chunk` samples. The window is zero-padded on
    the right by 1 to 1024 samples (never 0), and by 1024 more if that
    leaves an even number of hops, so that the frame count is even, as the
    real FFT along frames of the dual-path layers needs."""
    pad = HOP - chunk % HOP
    if ((chunk + pad) // HOP) % 2 == 0:
        pad += HOP
    return (chunk + pad) // HOP + 1


def dual_path_width(config, layer):
    """Channels of dual-path layer `layer`: the odd layers work on the real
    and imaginary parts of the frame axis's FFT side by side."""
    return config.dims[-1] * (2 if layer % 2 else 1)


def _encoder(e, c_in, c_out):
    p, h = f"encoder.{e}", c_out // COMPRESS
    keys = []
    for b, k in enumerate(BAND_KERNELS):
        keys += [(f"{p}.SDlayer.convs.{b}.weight", (c_out, c_in, k, 1)),
                 (f"{p}.SDlayer.convs.{b}.bias", (c_out,))]
    for b, depth in enumerate(CONV_DEPTHS):
        for layer in range(depth):
            q = f"{p}.conv_modules.{b}.layers.{layer}"
            keys += [(f"{q}.0.weight", (c_out,)), (f"{q}.0.bias", (c_out,)),
                     (f"{q}.1.weight", (2 * h, c_out, CONV_KERNEL)), (f"{q}.1.bias", (2 * h,)),
                     (f"{q}.3.weight", (h, 1, CONV_KERNEL)), (f"{q}.3.bias", (h,)),
                     (f"{q}.4.weight", (h,)), (f"{q}.4.bias", (h,)),
                     (f"{q}.6.weight", (c_out, h, 1)), (f"{q}.6.bias", (c_out,))]
    keys += [(f"{p}.globalconv.weight", (c_out, c_out, 3, 3)), (f"{p}.globalconv.bias", (c_out,))]
    return keys


def _decoder(d, c, c_out):
    p = f"decoder.{d}"
    keys = [(f"{p}.0.conv.weight", (2 * c, 2 * c, 3, 3)), (f"{p}.0.conv.bias", (2 * c,))]
    for b, k in enumerate(BAND_KERNELS):
        keys += [(f"{p}.1.convtrs.{b}.weight", (c, c_out, k, 1)),
                 (f"{p}.1.convtrs.{b}.bias", (c_out,))]
    return keys


def _dual_path(i, d):
    p = f"separation_net.dp_modules.{i}"
    keys = []
    for path in range(2):
        for suffix in ("", "_reverse"):
            q = f"{p}.lstm_layers.{path}"
            keys += [(f"{q}.weight_ih_l0{suffix}", (4 * d, d)),
                     (f"{q}.weight_hh_l0{suffix}", (4 * d, d)),
                     (f"{q}.bias_ih_l0{suffix}", (4 * d,)),
                     (f"{q}.bias_hh_l0{suffix}", (4 * d,))]
    for path in range(2):
        keys += [(f"{p}.linear_layers.{path}.weight", (d, 2 * d)),
                 (f"{p}.linear_layers.{path}.bias", (d,))]
    for path in range(2):
        keys += [(f"{p}.norm_layers.{path}.weight", (d,)),
                 (f"{p}.norm_layers.{path}.bias", (d,))]
    return keys


def expected_shapes(config):
    """Every key of the state dict of `config` with its shape, in the order
    the model registers them (encoders, decoders, separation network)."""
    dims, keys = config.dims, []
    for e in range(3):
        keys += _encoder(e, dims[e], dims[e + 1])
    for d in range(3):
        # Decoder 0 is the innermost: it mirrors encoder 2. The last one
        # gives 4 sources x dims[0] channels.
        c, c_out = dims[3 - d], dims[2 - d] if d < 2 else dims[0] * len(SOURCES)
        keys += _decoder(d, c, c_out)
    for i in range(DUAL_PATH_LAYERS):
        keys += _dual_path(i, dual_path_width(config, i))
    return OrderedDict(keys)


def parameter_count(config):
    return sum(math.prod(shape) for shape in expected_shapes(config).values())


def dims_of(shapes):
    """The channel widths a state dict's shapes (key -> shape) declare,
    from the three band convolutions' weights, or None when those keys are
    missing or not 4-D."""
    dims = []
    for e in range(3):
        shape = shapes.get(f"encoder.{e}.SDlayer.convs.0.weight")
        if shape is None or len(shape) != 4:
            return None
        if e == 0:
            dims.append(shape[1])
        dims.append(shape[0])
    return tuple(dims)


def config_of_dims(dims):
    """The configuration of channel widths `dims`, or None."""
    for config in CONFIGS.values():
        if config.dims == tuple(dims):
            return config
    return None
