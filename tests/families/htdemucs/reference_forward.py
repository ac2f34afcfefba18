"""htdemucs in NumPy, in double precision, written block by block from the
network's description and independently of the graph builder: what the
converted graphs and the library's stems are checked against.

Arrays carry no batch axis: a mix is (2, L), a spectrogram (4, F, T).
`kwargs` are the package's constructor arguments; the ones the published
models share need not be given (PUBLISHED). `state` maps the package's tensor
names to arrays of any float dtype."""

import math
from fractions import Fraction

import numpy as np

# Constructor arguments of the published 4-stem models that this code reads.
PUBLISHED = {
    "sources": ["drums", "bass", "other", "vocals"],
    "audio_channels": 2,
    "samplerate": 44100,
    "segment": Fraction(39, 5),
    "nfft": 4096,
    "depth": 4,
    "kernel_size": 8,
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


def istft(spec, length, nfft=4096):
    """Complex (..., nfft/2, T) -> (..., length): the inverse the model's
    spectral branch is trained with. The two frames before the first and
    after the last are taken as zero (they count in the window envelope), and
    a real inverse DFT ignores the imaginary part of the DC bin."""
    hop, frames, left = _stft_geometry(nfft, length)
    if spec.shape[-1] != frames or spec.shape[-2] != nfft // 2:
        raise ValueError(f"spectrogram {spec.shape} does not fit {length} samples")
    window = _hann(nfft)
    full = np.zeros(spec.shape[:-2] + (nfft // 2 + 1, frames), np.complex128)
    full[..., : nfft // 2, :] = spec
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

_erf = np.frompyfunc(math.erf, 1, 1)


def _gelu(x):
    return 0.5 * x * (1.0 + _erf(x * (1.0 / math.sqrt(2.0))).astype(np.float64))


def _sigmoid(x):
    return 0.5 * (1.0 + np.tanh(0.5 * x))


def _glu(x, axis):
    a, b = np.split(x, 2, axis=axis)
    return a * _sigmoid(b)


def _conv1d(x, w, b, stride=1, pad=(0, 0), dilation=1):
    """x (N, Cin, T), w (Cout, Cin, K): one matrix product per kernel tap."""
    k = w.shape[2]
    if pad != (0, 0):
        x = np.pad(x, ((0, 0), (0, 0), pad))
    span = dilation * (k - 1) + 1
    count = (x.shape[2] - span) // stride + 1
    out = np.zeros((x.shape[0], w.shape[0], count))
    for tap in range(k):
        first = tap * dilation
        out += np.matmul(w[:, :, tap], x[:, :, first:first + stride * (count - 1) + 1:stride])
    return out + b[:, None]


def _conv_transpose1d(x, w, b, stride):
    """x (N, Cin, T), w (Cin, Cout, K) with K a multiple of the stride ->
    (N, Cout, stride*(T-1) + K), no padding."""
    n, _, t = x.shape
    cout, k = w.shape[1:]
    spans = k // stride
    out = np.zeros((n, cout, t + spans - 1, stride))
    for tap in range(k):
        q, r = divmod(tap, stride)
        out[:, :, q:q + t, r] += np.matmul(w[:, :, tap].T, x)
    return out.reshape(n, cout, -1) + b[:, None]


def _conv2d_same3x3(x, w, b):
    """x (Cin, F, T), w (Cout, Cin, 3, 3), zero padding 1 on both axes."""
    _, f, t = x.shape
    xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out = np.zeros((w.shape[0], f * t))
    for i in range(3):
        for j in range(3):
            out += w[:, :, i, j] @ xp[:, i:i + f, j:j + t].reshape(x.shape[0], -1)
    return out.reshape(-1, f, t) + b[:, None, None]


def _pointwise(x, w, b):
    """1x1 convolution over the channel axis 0 of x (C, ...)."""
    w = w.reshape(w.shape[0], w.shape[1])
    return (w @ x.reshape(x.shape[0], -1)).reshape((-1,) + x.shape[1:]) + b.reshape(
        (-1,) + (1,) * (x.ndim - 1))


def _group_norm1(x, weight, bias):
    """One group over (C, T) for each item of x (N, C, T)."""
    mean = x.mean(axis=(1, 2), keepdims=True)
    d = x - mean
    var = (d * d).mean(axis=(1, 2), keepdims=True)
    return d / np.sqrt(var + EPS) * weight[:, None] + bias[:, None]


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
    """The residual branch: x (N, C, T), convolutions along T."""
    for j in range(depth):
        p = f"{prefix}.dconv.layers.{j}"
        d = 2 ** j
        h = _conv1d(x, w(f"{p}.0.weight"), w(f"{p}.0.bias"), pad=(d, d), dilation=d)
        h = _gelu(_group_norm1(h, w(f"{p}.1.weight"), w(f"{p}.1.bias")))
        h = _conv1d(h, w(f"{p}.3.weight"), w(f"{p}.3.bias"))
        h = _glu(_group_norm1(h, w(f"{p}.4.weight"), w(f"{p}.4.bias")), axis=1)
        x = x + w(f"{p}.6.scale")[:, None] * h
    return x


def _dconv_rows(x, w, prefix, depth):
    """The residual branch on every frequency row of x (C, F, T) alone."""
    return _dconv(x.transpose(1, 0, 2), w, prefix, depth).transpose(1, 0, 2)


def _conv_freq(x, weight, bias, stride):
    """x (C, F, T), weight (Cout, C, K, 1): along F, zero padding K/4."""
    k = weight.shape[2]
    y = _conv1d(x.transpose(2, 0, 1), weight[..., 0], bias, stride=stride,
                pad=(k // 4, k // 4))
    return y.transpose(1, 2, 0)


def _conv_transpose_freq(x, weight, bias, stride):
    """x (C, F, T), weight (C, Cout, K, 1): along F, then the K/4 bins past
    each end dropped."""
    k = weight.shape[2]
    y = _conv_transpose1d(x.transpose(2, 0, 1), weight[..., 0], bias, stride)
    return y[:, :, k // 4: y.shape[2] - k // 4].transpose(1, 2, 0)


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


def _attention(q_in, kv_in, w, prefix, heads):
    """Multi-head attention of the tokens q_in (Nq, D) over kv_in (Nk, D),
    one head at a time."""
    wi, bi = w(f"{prefix}.in_proj_weight"), w(f"{prefix}.in_proj_bias")
    d = wi.shape[1]
    q = q_in @ wi[:d].T + bi[:d]
    k = kv_in @ wi[d:2 * d].T + bi[d:2 * d]
    v = kv_in @ wi[2 * d:].T + bi[2 * d:]
    size = d // heads
    out = np.empty_like(q)
    for h in range(heads):
        cols = slice(h * size, (h + 1) * size)
        logits = (q[:, cols] / math.sqrt(size)) @ k[:, cols].T
        logits -= logits.max(axis=1, keepdims=True)
        np.exp(logits, out=logits)
        logits /= logits.sum(axis=1, keepdims=True)
        out[:, cols] = logits @ v[:, cols]
    return out @ w(f"{prefix}.out_proj.weight").T + w(f"{prefix}.out_proj.bias")


def _feed_forward(x, w, p):
    h = _gelu(x @ w(f"{p}.linear1.weight").T + w(f"{p}.linear1.bias"))
    return h @ w(f"{p}.linear2.weight").T + w(f"{p}.linear2.bias")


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
    """x (C, F, T) spectral map, xt (C, T') temporal map -> same shapes."""
    c, f, t = x.shape
    weight = s["t_weight_pos_embed"]
    period = s["t_max_period"]
    # Spectral tokens are time-major: token t*F + f.
    tokens = x.transpose(2, 1, 0).reshape(t * f, c)
    pos2 = sin_embedding_2d(c, f, t, period).transpose(2, 1, 0).reshape(t * f, c)
    tokens = _layer_norm(tokens, w("crosstransformer.norm_in.weight"),
                         w("crosstransformer.norm_in.bias")) + weight * pos2
    ttokens = _layer_norm(xt.T, w("crosstransformer.norm_in_t.weight"),
                          w("crosstransformer.norm_in_t.bias"))
    ttokens = ttokens + weight * sin_embedding_1d(xt.shape[1], c, period)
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
    return tokens.reshape(t, f, c).transpose(2, 1, 0), ttokens.T


# ---------------------------------------------------------------- network

def network(kwargs, state, mix, trace=None):
    """One model window mix (2, L) -> (spec_out (S, 4, nfft/2, T), wave_out
    (S, 2, L)): the de-normalised spectral branch as real/imag channel pairs
    per source and audio channel, and the de-normalised temporal branch.
    trace(name, array), when given, sees every stage's output."""
    s = settings(kwargs)
    w = _Weights(state)
    note = trace or (lambda name, value: None)
    mix = np.asarray(mix, np.float64)
    length = mix.shape[1]
    depth, stride, sources = s["depth"], s["stride"], len(s["sources"])
    dconv_depth = s["dconv_depth"]

    spec = cac_spectrogram(mix, s["nfft"])
    mean, std = spec.mean(), spec.std(ddof=1)
    x = (spec - mean) / (std + EPS)
    mean_t, std_t = mix.mean(), mix.std(ddof=1)
    xt = ((mix - mean_t) / (std_t + EPS))[None]  # (1, C, L): a batch of one sequence
    note("input", x)
    note("tinput", xt[0])

    skips, tskips, lengths = [], [], []
    for i in range(depth):
        p = f"encoder.{i}"
        x = _gelu(_conv_freq(x, w(f"{p}.conv.weight"), w(f"{p}.conv.bias"), stride))
        x = _dconv_rows(x, w, p, dconv_depth)
        x = _glu(_pointwise(x, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")), axis=0)
        if i == 0 and s["freq_emb"]:
            scale = s["freq_emb"] * s["emb_scale"]
            x = x + scale * w("freq_emb.embedding.weight").T[:, :, None]
        skips.append(x)
        note(p, x)

        p = f"tencoder.{i}"
        lengths.append(xt.shape[2])
        if xt.shape[2] % stride:
            xt = np.pad(xt, ((0, 0), (0, 0), (0, stride - xt.shape[2] % stride)))
        weight = w(f"{p}.conv.weight")
        xt = _gelu(_conv1d(xt, weight, w(f"{p}.conv.bias"), stride=stride,
                           pad=(weight.shape[2] // 4,) * 2))
        xt = _dconv(xt, w, p, dconv_depth)
        xt = _glu(_conv1d(xt, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")), axis=1)
        tskips.append(xt)
        note(p, xt[0])

    bottom = w.has("channel_upsampler.weight")
    if bottom:
        x = _pointwise(x, w("channel_upsampler.weight"), w("channel_upsampler.bias"))
        xt = _conv1d(xt, w("channel_upsampler_t.weight"), w("channel_upsampler_t.bias"))
        note("channel_upsampler", x)
        note("channel_upsampler_t", xt[0])
    x, xt0 = _transformer(x, xt[0], w, s)
    xt = xt0[None]
    note("crosstransformer", x)
    note("crosstransformer_t", xt[0])
    if bottom:
        x = _pointwise(x, w("channel_downsampler.weight"), w("channel_downsampler.bias"))
        xt = _conv1d(xt, w("channel_downsampler_t.weight"), w("channel_downsampler_t.bias"))
        note("channel_downsampler", x)
        note("channel_downsampler_t", xt[0])

    for d in range(depth):
        last = d == depth - 1
        p = f"decoder.{d}"
        x = x + skips[depth - 1 - d]
        x = _glu(_conv2d_same3x3(x, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias")), axis=0)
        x = _dconv_rows(x, w, p, dconv_depth)
        x = _conv_transpose_freq(x, w(f"{p}.conv_tr.weight"), w(f"{p}.conv_tr.bias"), stride)
        if not last:
            x = _gelu(x)
        note(p, x)

        p = f"tdecoder.{d}"
        xt = xt + tskips[depth - 1 - d]
        xt = _glu(_conv1d(xt, w(f"{p}.rewrite.weight"), w(f"{p}.rewrite.bias"), pad=(1, 1)),
                  axis=1)
        xt = _dconv(xt, w, p, dconv_depth)
        weight = w(f"{p}.conv_tr.weight")
        xt = _conv_transpose1d(xt, weight, w(f"{p}.conv_tr.bias"), stride)
        first = weight.shape[2] // 4
        xt = xt[:, :, first:first + lengths[depth - 1 - d]]
        if not last:
            xt = _gelu(xt)
        note(p, xt[0])

    spec_out = x.reshape((sources, -1) + x.shape[1:]) * std + mean
    wave_out = xt[0].reshape(sources, -1, length) * std_t + mean_t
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
