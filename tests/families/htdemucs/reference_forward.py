"""htdemucs in NumPy, in double precision, written block by block from the
network's description and independently of the graph builder: what the
converted graphs and the library's stems are checked against.

Arrays carry no batch axis: a mix is (2, L), a spectrogram (4, F, T).
`kwargs` are the package's constructor arguments; the ones the published
models share need not be given (PUBLISHED). `state` maps the package's tensor
names to arrays of any float dtype."""

import math
import time
from fractions import Fraction

import numpy as np

# Constructor arguments of the published 4-stem models that this code reads.
PUBLISHED = {
    "sources": ["drums", "bass", "other", "vocals"],
    "samplerate": 44100,
    "segment": Fraction(39, 5),
    "nfft": 4096,
    "depth": 4,
    "stride": 4,
    "freq_emb": 0.2,
    "emb_scale": 10,
    "dconv_depth": 2,
    "t_layers": 5,
    "t_heads": 8,
    "t_cross_first": False,
    "t_weight_pos_embed": 1.0,
    "t_max_period": 10000.0,
}
# Settings this code only implements one value of (others exist in the
# model's code but are not in any published htdemucs package).
FIXED = {
    "cac": True, "rewrite": True, "multi_freqs": [], "context": 1, "context_enc": 0,
    "dconv_mode": 3, "t_emb": "sin", "t_norm_in": True, "t_norm_in_group": False,
    "t_group_norm": False, "t_norm_first": True, "t_norm_out": True, "t_layer_scale": True,
    "t_gelu": True, "t_sparse_self_attn": False, "t_sparse_cross_attn": False,
    "t_sin_random_shift": 0, "wiener_iters": 0,
}

EPS = 1e-5          # every norm; added to the std in the input normalisations
TRACK_EPS = 1e-8    # the track-level normalisation around the split
OVERLAP = 0.25      # of consecutive model windows


def settings(kwargs):
    """The published arguments overridden by the package's, after checking
    that the package asks for nothing this code does not implement."""
    merged = {**PUBLISHED, **kwargs}
    odd = [k for k, v in FIXED.items() if k in kwargs and kwargs[k] != v]
    if "norm_starts" in kwargs and kwargs["norm_starts"] < merged["depth"]:
        odd.append("norm_starts")
    if odd:
        raise ValueError(f"unsupported htdemucs settings: {', '.join(sorted(odd))}")
    return merged


def segment_length(kwargs):
    """Samples per model window."""
    s = settings(kwargs)
    return int(s["samplerate"] * Fraction(s["segment"]))


# ---------------------------------------------------------------- STFT

def _hann(n):
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / n)


def _stft_geometry(nfft, length):
    hop = nfft // 4
    frames = -(-length // hop)
    left = 3 * hop // 2  # frame 0 starts this far before the first sample
    return hop, frames, left


def cac_spectrogram(mix, nfft=4096):
    """(channels, L) -> (2*channels, nfft/2, ceil(L/hop)): per audio channel
    the real then the imaginary part of its normalised STFT."""
    mix = np.asarray(mix, np.float64)
    channels, length = mix.shape
    hop, frames, left = _stft_geometry(nfft, length)
    padded = np.pad(mix, ((0, 0), (left, left + frames * hop - length)), mode="reflect")
    starts = np.arange(frames)[:, None] * hop
    framed = padded[:, starts + np.arange(nfft)] * _hann(nfft)
    z = np.fft.rfft(framed, axis=-1)[..., : nfft // 2] / math.sqrt(nfft)  # (C, T, F)
    z = z.transpose(0, 2, 1)
    return np.stack([z.real, z.imag], axis=1).reshape(2 * channels, nfft // 2, frames)


def _overlap_add(frames, hop):
    """frames (..., T, nfft) with frame j starting at j*hop."""
    count, nfft = frames.shape[-2:]
    quarters = nfft // hop
    out = np.zeros(frames.shape[:-2] + (count + quarters - 1, hop))
    for q in range(quarters):
        out[..., q:q + count, :] += frames[..., q * hop:(q + 1) * hop]
    return out.reshape(frames.shape[:-2] + (-1,))


def istft(z, length, nfft=4096):
    """Complex (..., nfft/2, T) -> (..., length): the inverse the model's
    spectral branch is trained with. The two frames before the first and
    after the last are taken as zero (they count in the window envelope), and
    a real inverse DFT ignores the imaginary part of the DC bin."""
    hop, frames, left = _stft_geometry(nfft, length)
    if z.shape[-1] != frames or z.shape[-2] != nfft // 2:
        raise ValueError(f"spectrogram {z.shape} does not fit {length} samples")
    window = _hann(nfft)
    full = np.zeros(z.shape[:-2] + (nfft // 2 + 1, frames), np.complex128)
    full[..., : nfft // 2, :] = z
    framed = np.fft.irfft(np.swapaxes(full, -1, -2), n=nfft, axis=-1) * math.sqrt(nfft) * window
    ola = _overlap_add(framed, hop)
    # The envelope over the kept frames and two zero frames on each side.
    envelope = _overlap_add(np.broadcast_to(window ** 2, (frames + 4, nfft)), hop)[2 * hop:]
    return ola[..., left:left + length] / envelope[left:left + length]


def cac_to_complex(cac):
    """(..., 2*channels, F, T) real/imag pairs -> complex (..., channels, F, T)."""
    pairs = cac.reshape(cac.shape[:-3] + (cac.shape[-3] // 2, 2) + cac.shape[-2:])
    return pairs[..., 0, :, :] + 1j * pairs[..., 1, :, :]


# ---------------------------------------------------------------- blocks
#
# Maps are channels-last: the spectral branch (T, F, C), time-major like the
# transformer's tokens, and the temporal branch (T, 1, C), so that one code
# path serves both (a temporal map is a spectrum of one row).

def _calibrated_product():
    """Debian's reference BLAS multiplies these matrices several times more
    slowly than numpy's own summation loops, an optimised BLAS many times
    faster: take whichever wins on a small product."""
    a = np.random.default_rng(0).normal(size=(192, 256))
    b = np.random.default_rng(1).normal(size=(256, 256))

    def einsum(x, y):
        return np.einsum("ik,kn->in", x, y)

    def seconds(product):
        start = time.perf_counter()
        for _ in range(3):
            product(a, b)
        return time.perf_counter() - start
    return einsum if seconds(einsum) < seconds(np.matmul) else np.matmul


_product = _calibrated_product()


def _mm(a, b):
    """a (n, k) @ b (k, m)."""
    if b.shape[1] < 16:
        return a @ b
    return _product(np.ascontiguousarray(a), np.ascontiguousarray(b))


def _erfcx(x):
    """erfc(x) exp(x^2) of one x >= 0, with exp of the square free of its
    rounding error."""
    hi = float(np.float32(x))
    lo = x - hi
    return math.erfc(x) * math.exp(hi * hi) * math.exp(lo * (2.0 * hi + lo))


def _erf_variable(a):
    """Maps |x| in [0, 6] onto [1, -1]; past 6, erfc(x) < 2e-17."""
    return np.maximum((2.0 / (2.0 + a) - 0.625) / 0.375, -1.0)


# erfc(x) exp(x^2) as a Chebyshev series in _erf_variable(x); the terms past
# the 16th are below the noise of the values it is fitted to.
_ERFCX_SERIES = np.polynomial.chebyshev.chebinterpolate(
    np.vectorize(lambda y: _erfcx(2.0 / (0.625 + 0.375 * y) - 2.0)), 20)[:17]


def _erf(x, chunk=1 << 16):
    """erf to within 1e-14, in pieces that stay in the cache: math.erf one
    element at a time would be the slowest part of the network."""
    out = np.empty(x.shape)
    flat, dest = x.reshape(-1), out.reshape(-1)
    for start in range(0, flat.size, chunk):
        part = flat[start:start + chunk]
        a = np.abs(part)
        tail = np.exp(-a * a) * np.polynomial.chebyshev.chebval(_erf_variable(a), _ERFCX_SERIES)
        dest[start:start + chunk] = np.copysign(1.0 - tail, part)
    return out


def _gelu(x):
    return 0.5 * x * (1.0 + _erf(x * (1.0 / math.sqrt(2.0))))


def _sigmoid(x):
    return 0.5 * (1.0 + np.tanh(0.5 * x))


def _glu(x):
    a, b = np.split(x, 2, axis=-1)
    return a * _sigmoid(b)


def _pointwise(x, weight, bias):
    """1x1 convolution (weight (Cout, Cin, 1...)) over the last axis."""
    w = weight.reshape(weight.shape[:2])
    return _mm(x.reshape(-1, x.shape[-1]), w.T).reshape(x.shape[:-1] + (-1,)) + bias


def _conv(x, weight, bias, axis, stride=1, pad=(0, 0), dilation=1):
    """Convolution of x (..., Cin) along `axis` with weight (Cout, Cin, K):
    one matrix product per kernel tap."""
    x = np.moveaxis(x, axis, 0)
    if pad != (0, 0):
        x = np.pad(x, [pad] + [(0, 0)] * (x.ndim - 1))
    k = weight.shape[2]
    count = (x.shape[0] - dilation * (k - 1) - 1) // stride + 1
    out = np.zeros((count,) + x.shape[1:-1] + (weight.shape[0],))
    flat = out.reshape(-1, weight.shape[0])
    for tap in range(k):
        first = tap * dilation
        taken = x[first:first + stride * (count - 1) + 1:stride]
        flat += _mm(taken.reshape(-1, x.shape[-1]), weight[:, :, tap].T)
    return np.moveaxis(out + bias, 0, axis)


def _conv_transpose(x, weight, bias, axis, stride):
    """Transposed convolution of x (..., Cin) along `axis`, weight (Cin, Cout,
    K) with K a multiple of the stride, no padding: n -> stride*(n-1) + K."""
    x = np.moveaxis(x, axis, 0)
    n = x.shape[0]
    cout, k = weight.shape[1:3]
    spans = k // stride
    flat = x.reshape(-1, x.shape[-1])
    out = np.zeros((n + spans - 1, stride) + x.shape[1:-1] + (cout,))
    for tap in range(k):
        q, r = divmod(tap, stride)
        out[q:q + n, r] += _mm(flat, weight[:, :, tap]).reshape(x.shape[:-1] + (cout,))
    out = out.reshape(((n + spans - 1) * stride,) + x.shape[1:-1] + (cout,)) + bias
    return np.moveaxis(out, 0, axis)


def _conv3x3(x, weight, bias):
    """x (T, F, Cin), weight (Cout, Cin, 3 (F), 3 (T)), zero padding 1."""
    t, f, cin = x.shape
    xp = np.pad(x, ((1, 1), (1, 1), (0, 0)))
    out = np.zeros((t * f, weight.shape[0]))
    for i in range(3):
        for j in range(3):
            out += _mm(xp[j:j + t, i:i + f].reshape(-1, cin), weight[:, :, i, j].T)
    return out.reshape(t, f, -1) + bias


def _group_norm1(x, weight, bias):
    """One group over time and channels for each row f of x (T, F, C)."""
    mean = x.mean(axis=(0, 2), keepdims=True)
    d = x - mean
    var = (d * d).mean(axis=(0, 2), keepdims=True)
    return d / np.sqrt(var + EPS) * weight + bias


def _layer_norm(x, weight, bias):
    d = x - x.mean(axis=-1, keepdims=True)
    return d / np.sqrt((d * d).mean(axis=-1, keepdims=True) + EPS) * weight + bias


def _sequence_norm(x, weight, bias):
    """One group over all tokens and channels of x (N, C), affine per channel."""
    d = x - x.mean()
    return d / np.sqrt((d * d).mean() + EPS) * weight + bias


class _Weights:
    """The state as float64, one tensor at a time (the full model is 42 M
    values)."""

    def __init__(self, state):
        self.state = state

    def __call__(self, name):
        return np.asarray(self.state[name], np.float64)

    def has(self, name):
        return name in self.state


def _dconv(x, w, prefix, depth):
    """The residual branch of x (T, F, C), along time on every row alone."""
    for j in range(depth):
        p = f"{prefix}.dconv.layers.{j}"
        d = 2 ** j
        h = _conv(x, w(f"{p}.0.weight"), w(f"{p}.0.bias"), axis=0, pad=(d, d), dilation=d)
        h = _gelu(_group_norm1(h, w(f"{p}.1.weight"), w(f"{p}.1.bias")))
        h = _pointwise(h, w(f"{p}.3.weight"), w(f"{p}.3.bias"))
        h = _glu(_group_norm1(h, w(f"{p}.4.weight"), w(f"{p}.4.bias")))
        x = x + w(f"{p}.6.scale") * h
    return x


# ---------------------------------------------------------------- transformer

def sin_embedding_1d(length, dim, max_period=10000.0):
    """(length, dim): cosines of the positions in the first half, sines in
    the second; phases rounded to float32 as the trained model had them."""
    half = dim // 2
    exponent = np.arange(half, dtype=np.float32) / np.float32(half - 1)
    divisor = np.power(np.float32(max_period), exponent, dtype=np.float32)
    phase = (np.arange(length, dtype=np.float32)[:, None] / divisor).astype(np.float64)
    return np.concatenate([np.cos(phase), np.sin(phase)], axis=1)


def sin_embedding_2d(dim, freqs, frames, max_period=10000.0):
    """(dim, freqs, frames): the time position in the first half of the
    channels, the frequency position in the second, sine on even and cosine
    on odd channels of each half; phases in float32."""
    half = dim // 2
    omega = np.exp(np.arange(0, half, 2, dtype=np.float32)
                   * np.float32(-math.log(max_period) / half)).astype(np.float32)
    phase_t = (np.arange(frames, dtype=np.float32)[:, None] * omega).astype(np.float64).T
    phase_f = (np.arange(freqs, dtype=np.float32)[:, None] * omega).astype(np.float64).T
    pe = np.zeros((dim, freqs, frames))
    pe[0:half:2] = np.sin(phase_t)[:, None, :]
    pe[1:half:2] = np.cos(phase_t)[:, None, :]
    pe[half::2] = np.sin(phase_f)[:, :, None]
    pe[half + 1::2] = np.cos(phase_f)[:, :, None]
    return pe


def _linear(x, w, prefix):
    return _mm(x, w(f"{prefix}.weight").T) + w(f"{prefix}.bias")


def _attention(q_in, kv_in, w, prefix, heads):
    """Multi-head attention of the tokens q_in (Nq, D) over kv_in (Nk, D),
    one head at a time."""
    wi, bi = w(f"{prefix}.in_proj_weight"), w(f"{prefix}.in_proj_bias")
    d = wi.shape[1]
    q = _mm(q_in, wi[:d].T) + bi[:d]
    k = _mm(kv_in, wi[d:2 * d].T) + bi[d:2 * d]
    v = _mm(kv_in, wi[2 * d:].T) + bi[2 * d:]
    size = d // heads
    out = np.empty_like(q)
    for h in range(heads):
        cols = slice(h * size, (h + 1) * size)
        logits = _mm(q[:, cols] / math.sqrt(size), k[:, cols].T)
        logits -= logits.max(axis=1, keepdims=True)
        np.exp(logits, out=logits)
        logits /= logits.sum(axis=1, keepdims=True)
        out[:, cols] = _mm(logits, v[:, cols])
    return _linear(out, w, f"{prefix}.out_proj")


def _feed_forward(x, w, p):
    return _linear(_gelu(_linear(x, w, f"{p}.linear1")), w, f"{p}.linear2")


def _self_layer(x, w, p, heads):
    y = _layer_norm(x, w(f"{p}.norm1.weight"), w(f"{p}.norm1.bias"))
    x = x + w(f"{p}.gamma_1.scale") * _attention(y, y, w, f"{p}.self_attn", heads)
    y = _layer_norm(x, w(f"{p}.norm2.weight"), w(f"{p}.norm2.bias"))
    x = x + w(f"{p}.gamma_2.scale") * _feed_forward(y, w, p)
    return _sequence_norm(x, w(f"{p}.norm_out.weight"), w(f"{p}.norm_out.bias"))


def _cross_layer(x, other, w, p, heads):
    y = _layer_norm(x, w(f"{p}.norm1.weight"), w(f"{p}.norm1.bias"))
    kv = _layer_norm(other, w(f"{p}.norm2.weight"), w(f"{p}.norm2.bias"))
    x = x + w(f"{p}.gamma_1.scale") * _attention(y, kv, w, f"{p}.cross_attn", heads)
    y = _layer_norm(x, w(f"{p}.norm3.weight"), w(f"{p}.norm3.bias"))
    x = x + w(f"{p}.gamma_2.scale") * _feed_forward(y, w, p)
    return _sequence_norm(x, w(f"{p}.norm_out.weight"), w(f"{p}.norm_out.bias"))


def _transformer(x, xt, w, s):
    """x (T, F, C) spectral map, xt (T', 1, C) temporal map -> same shapes."""
    t, f, c = x.shape
    weight = s["t_weight_pos_embed"]
    period = s["t_max_period"]
    # Spectral tokens are time-major, token t*F + f: the map's own order.
    pos2 = sin_embedding_2d(c, f, t, period).transpose(2, 1, 0).reshape(t * f, c)
    tokens = _layer_norm(x.reshape(t * f, c), w("crosstransformer.norm_in.weight"),
                         w("crosstransformer.norm_in.bias")) + weight * pos2
    ttokens = _layer_norm(xt.reshape(-1, c), w("crosstransformer.norm_in_t.weight"),
                          w("crosstransformer.norm_in_t.bias"))
    ttokens = ttokens + weight * sin_embedding_1d(xt.shape[0], c, period)
    heads = s["t_heads"]
    for n in range(s["t_layers"]):
        p, pt = f"crosstransformer.layers.{n}", f"crosstransformer.layers_t.{n}"
        if (n % 2 == 1) != bool(s["t_cross_first"]):
            # Both streams attend to the other one as it was before this layer.
            tokens, ttokens = (_cross_layer(tokens, ttokens, w, p, heads),
                               _cross_layer(ttokens, tokens, w, pt, heads))
        else:
            tokens = _self_layer(tokens, w, p, heads)
            ttokens = _self_layer(ttokens, w, pt, heads)
    return tokens.reshape(x.shape), ttokens.reshape(xt.shape)


# ---------------------------------------------------------------- network

def network(kwargs, state, mix, trace=None):
    """One model window mix (2, L) -> (spec_out (S, 4, nfft/2, T), wave_out
    (S, 2, L)): the de-normalised spectral branch as real/imag channel pairs
    per source and audio channel, and the de-normalised temporal branch.
    trace(name, array), when given, sees every stage's output, as (C, F, T)
    or (C, T)."""
    s = settings(kwargs)
    w = _Weights(state)

    def note(name, x):
        if trace is not None:
            trace(name, x.transpose(2, 1, 0) if x.shape[1] > 1 else x[:, 0].T)

    mix = np.asarray(mix, np.float64)
    length = mix.shape[1]
    depth, stride, sources = s["depth"], s["stride"], len(s["sources"])
    dconv_depth = s["dconv_depth"]

    cac = cac_spectrogram(mix, s["nfft"])
    mean, std = cac.mean(), cac.std(ddof=1)
    x = ((cac - mean) / (std + EPS)).transpose(2, 1, 0)
    mean_t, std_t = mix.mean(), mix.std(ddof=1)
    xt = ((mix - mean_t) / (std_t + EPS)).T[:, None, :]
    note("input", x)
    note("tinput", xt)

    skips, tskips, lengths = [], [], []
    for i in range(depth):
        p = f"encoder.{i}"
        weight = w(f"{p}.conv.weight")[..., 0]
        pad = (weight.shape[2] // 4,) * 2
        x = _gelu(_conv(x, weight, w(f"{p}.conv.bias"), axis=1, stride=stride, pad=pad))
        x = _dconv(x, w, p, dconv_depth)
        x = _glu(_pointwise(x, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")))
        if i == 0 and s["freq_emb"]:
            x = x + s["freq_emb"] * s["emb_scale"] * w("freq_emb.embedding.weight")
        skips.append(x)
        note(p, x)

        p = f"tencoder.{i}"
        lengths.append(xt.shape[0])
        if xt.shape[0] % stride:
            xt = np.pad(xt, ((0, stride - xt.shape[0] % stride), (0, 0), (0, 0)))
        weight = w(f"{p}.conv.weight")
        pad = (weight.shape[2] // 4,) * 2
        xt = _gelu(_conv(xt, weight, w(f"{p}.conv.bias"), axis=0, stride=stride, pad=pad))
        xt = _dconv(xt, w, p, dconv_depth)
        xt = _glu(_pointwise(xt, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")))
        tskips.append(xt)
        note(p, xt)

    bottom = w.has("channel_upsampler.weight")
    if bottom:
        x = _pointwise(x, w("channel_upsampler.weight"), w("channel_upsampler.bias"))
        xt = _pointwise(xt, w("channel_upsampler_t.weight"), w("channel_upsampler_t.bias"))
        note("channel_upsampler", x)
        note("channel_upsampler_t", xt)
    x, xt = _transformer(x, xt, w, s)
    note("crosstransformer", x)
    note("crosstransformer_t", xt)
    if bottom:
        x = _pointwise(x, w("channel_downsampler.weight"), w("channel_downsampler.bias"))
        xt = _pointwise(xt, w("channel_downsampler_t.weight"), w("channel_downsampler_t.bias"))
        note("channel_downsampler", x)
        note("channel_downsampler_t", xt)

    for d in range(depth):
        last = d == depth - 1
        p = f"decoder.{d}"
        x = x + skips[depth - 1 - d]
        x = _glu(_conv3x3(x, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")))
        x = _dconv(x, w, p, dconv_depth)
        weight = w(f"{p}.conv_tr.weight")[..., 0]
        x = _conv_transpose(x, weight, w(f"{p}.conv_tr.bias"), axis=1, stride=stride)
        cut = weight.shape[2] // 4
        x = x[:, cut:x.shape[1] - cut]
        if not last:
            x = _gelu(x)
        note(p, x)

        p = f"tdecoder.{d}"
        xt = xt + tskips[depth - 1 - d]
        xt = _glu(_conv(xt, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias"), axis=0,
                        pad=(1, 1)))
        xt = _dconv(xt, w, p, dconv_depth)
        weight = w(f"{p}.conv_tr.weight")
        xt = _conv_transpose(xt, weight, w(f"{p}.conv_tr.bias"), axis=0, stride=stride)
        cut = weight.shape[2] // 4
        xt = xt[cut:cut + lengths[depth - 1 - d]]
        if not last:
            xt = _gelu(xt)
        note(p, xt)

    spec_out = x.transpose(2, 1, 0).reshape((sources, -1) + x.shape[1::-1]) * std + mean
    wave_out = xt[:, 0].T.reshape(sources, -1, length) * std_t + mean_t
    return spec_out, wave_out


def forward(kwargs, state, mix):
    """mix (2, n), n up to one model window -> stems (S, 2, n). A shorter mix
    is padded with zeros at the end to the window and the stems cut back."""
    mix = np.asarray(mix, np.float64)
    length = segment_length(kwargs)
    n = mix.shape[1]
    if n > length:
        raise ValueError(f"{n} samples do not fit a model window of {length}")
    padded = np.pad(mix, ((0, 0), (0, length - n)))
    spec_out, wave_out = network(kwargs, state, padded)
    nfft = settings(kwargs)["nfft"]
    stems = wave_out + istft(cac_to_complex(spec_out), length, nfft)
    return stems[..., :n]


# ---------------------------------------------------------------- whole tracks

def transition_weights(length):
    """The overlap-add weights of one model window: a triangle 1, 2, ..., 2, 1
    scaled to a peak of 1."""
    i = np.arange(length)
    ramp = np.minimum(i + 1, length - i).astype(np.float64)
    return ramp / ramp.max()


def _split(kwargs, state, x, run):
    """x (C, N), already normalised -> stems (S, C, N) from overlapping model
    windows, each centred on its chunk."""
    length = segment_length(kwargs)
    hop = int((1.0 - OVERLAP) * length)
    n = x.shape[1]
    weights = transition_weights(length)
    out, total = None, np.zeros(n)
    for offset in range(0, n, hop):
        chunk = min(length, n - offset)
        lead = (length - chunk) // 2  # a short chunk sits in the middle of its window
        start = offset - lead
        window = np.zeros((x.shape[0], length))
        lo, hi = max(start, 0), min(start + length, n)
        window[:, lo - start:hi - start] = x[:, lo:hi]
        stems = np.asarray(run(kwargs, state, window), np.float64)[..., lead:lead + chunk]
        if out is None:
            out = np.zeros(stems.shape[:-1] + (n,))
        out[..., offset:offset + chunk] += weights[:chunk] * stems
        total[offset:offset + chunk] += weights[:chunk]
    return out / total


def separate(members, weights, track, run=forward):
    """members: list of (kwargs, state); weights: one row per member with one
    number per source; track (2, N) -> stems (S, 2, N) in the order of the
    members' sources. run(kwargs, state, window) is the model of one window
    (tests replace it)."""
    track = np.asarray(track, np.float64)
    sources = list(settings(members[0][0])["sources"])
    for kwargs, _ in members:
        if list(settings(kwargs)["sources"]) != sources:
            raise ValueError("the members of a bag must have the same sources")
    weights = np.asarray(weights, np.float64).reshape(len(members), len(sources))
    mono = track.mean(axis=0)
    mean, std = mono.mean(), mono.std(ddof=1)
    x = (track - mean) / (std + TRACK_EPS)
    est = 0.0
    for (kwargs, state), row in zip(members, weights):
        if row.any():
            est = est + row[:, None, None] * _split(kwargs, state, x, run)
    est = est / weights.sum(axis=0)[:, None, None]
    return est * (std + TRACK_EPS) + mean
