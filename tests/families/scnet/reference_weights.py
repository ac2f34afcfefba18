"""The checkpoint's tensor names and shapes for any SCNet configuration, and
random weights of those shapes, for the reference's own checks (they need no
converter and no checkpoint file)."""

import math

import numpy as np

import reference_forward as ref

# A configuration small enough for the tests' many forwards, with every kind
# of block and the published transform.
REDUCED = {**ref.PUBLISHED, "dims": [4, 8, 12, 16], "num_dplayer": 2}


def state_shapes(kwargs):
    """Tensor name -> shape, in the checkpoint's order: encoder, decoder,
    separation network."""
    s = ref.settings(kwargs)
    dims, kernels = s["dims"], s["band_kernel"]
    levels = len(dims) - 1
    shapes = {}
    for e in range(levels):
        c_in, c, k = dims[e], dims[e + 1], s["conv_kernel"]
        h = c // s["compress"]
        p = f"encoder.{e}"
        for b, kb in enumerate(kernels):
            shapes[f"{p}.SDlayer.convs.{b}.weight"] = (c, c_in, kb, 1)
            shapes[f"{p}.SDlayer.convs.{b}.bias"] = (c,)
        for b, depth in enumerate(s["conv_depths"]):
            for layer in range(depth):
                q = f"{p}.conv_modules.{b}.layers.{layer}"
                shapes.update({f"{q}.0.weight": (c,), f"{q}.0.bias": (c,),
                               f"{q}.1.weight": (2 * h, c, k), f"{q}.1.bias": (2 * h,),
                               f"{q}.3.weight": (h, 1, k), f"{q}.3.bias": (h,),
                               f"{q}.4.weight": (h,), f"{q}.4.bias": (h,),
                               f"{q}.6.weight": (c, h, 1), f"{q}.6.bias": (c,)})
        shapes[f"{p}.globalconv.weight"] = (c, c, 3, 3)
        shapes[f"{p}.globalconv.bias"] = (c,)
    for d in range(levels):
        e = levels - 1 - d
        c = dims[e + 1]
        out = dims[e] if e else dims[0] * len(s["sources"])
        p = f"decoder.{d}"
        shapes[f"{p}.0.conv.weight"] = (2 * c, 2 * c, 3, 3)
        shapes[f"{p}.0.conv.bias"] = (2 * c,)
        for b, kb in enumerate(kernels):
            shapes[f"{p}.1.convtrs.{b}.weight"] = (c, out, kb, 1)
            shapes[f"{p}.1.convtrs.{b}.bias"] = (out,)
    for i in range(s["num_dplayer"]):
        width = dims[-1] * (2 if i % 2 else 1)
        hidden = width * s["expand"]
        p = f"separation_net.dp_modules.{i}"
        for path in range(2):
            for suffix in ("_l0", "_l0_reverse"):
                q = f"{p}.lstm_layers.{path}"
                shapes.update({f"{q}.weight_ih{suffix}": (4 * hidden, width),
                               f"{q}.weight_hh{suffix}": (4 * hidden, hidden),
                               f"{q}.bias_ih{suffix}": (4 * hidden,),
                               f"{q}.bias_hh{suffix}": (4 * hidden,)})
        for path in range(2):
            shapes[f"{p}.linear_layers.{path}.weight"] = (width, 2 * hidden)
            shapes[f"{p}.linear_layers.{path}.bias"] = (width,)
        for path in range(2):
            shapes[f"{p}.norm_layers.{path}.weight"] = (width,)
            shapes[f"{p}.norm_layers.{path}.bias"] = (width,)
    return shapes


def random_state(kwargs, seed=0):
    """float32 weights that keep every branch visible in the outputs:
    fan-in scaled kernels, norm gains near one, LSTM weights as PyTorch
    draws them."""
    rng = np.random.default_rng(seed)
    state = {}
    for name, shape in state_shapes(kwargs).items():
        if "lstm" in name:
            bound = 1.0 / math.sqrt(shape[0] // 4)
            value = rng.uniform(-bound, bound, shape)
        elif len(shape) == 1 and ("norm" in name or ".0.weight" in name or ".4.weight" in name):
            value = rng.uniform(0.8, 1.2, shape) if name.endswith("weight") else \
                rng.normal(0.0, 0.05, shape)
        elif len(shape) == 1:
            value = rng.normal(0.0, 0.05, shape)
        else:
            # A transposed convolution spreads each input over K/stride taps.
            taps = int(np.prod(shape[2:]))
            fan_in = shape[0] if "convtrs" in name else shape[1] * taps
            value = rng.normal(0.0, 1.0 / math.sqrt(fan_in), shape)
        state[name] = value.astype(np.float32)
    return state
