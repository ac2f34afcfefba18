"""The ops of the htdemucs graph that evaluate.py's table lacks: convolutions
(1-D and 2-D, strided, dilated, padded; transposed), normalisations and the
elementwise functions of GELU and GLU. Importing this module registers them.

Convolutions are sums over kernel offsets of one channel product each (a
tensordot over the input channels of a strided view), so that the work is a
few large products rather than an unfolded copy of the input per offset.
"""
import math

import numpy as np

try:
    from .evaluate import OPS, UnsupportedOp, register
except ImportError:  # run with tools/graph_eval itself on the path
    from evaluate import OPS, UnsupportedOp, register

try:
    from scipy.special import erf as _erf
except ImportError:  # slower, as exact
    _erf = np.vectorize(math.erf, otypes=[np.float64])


def _spatial(a, key, rank, default):
    value = a.get(key)
    return [int(v) for v in value] if value else [default] * rank


def _as_2d(x, w):
    """A 1-D convolution as a 2-D one over a height of one."""
    return x[:, :, None, :], w[:, :, None, :]


def _check_group(op, a):
    if op != "Conv" and a.get("group", 1) != 1:
        raise UnsupportedOp(f"grouped {op}")
    if a.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
        raise UnsupportedOp("auto_pad")


def _conv_operands(op, x, a):
    """data, weight, bias, rank, strides, dilations and pads of a Conv or a
    ConvTranspose; a 1-D one is lifted to 2-D with a spatial axis of 1."""
    data, weight = x[0], x[1]
    bias = x[2] if len(x) > 2 else None
    _check_group(op, a)
    rank = data.ndim - 2
    if rank not in (1, 2):
        raise UnsupportedOp(f"{op} of {rank} spatial axes")
    strides = _spatial(a, "strides", rank, 1)
    dilations = _spatial(a, "dilations", rank, 1)
    pads = _spatial(a, "pads", 2 * rank, 0)
    if rank == 1:
        data, weight = _as_2d(data, weight)
        strides, dilations, pads = [1] + strides, [1] + dilations, [0, pads[0], 0, pads[1]]
    return data, weight, bias, rank, strides, dilations, pads


@register("Conv")
def _conv(x, a):
    data, weight, bias, rank, strides, dilations, pads = _conv_operands("Conv", x, a)
    data = np.pad(data, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    groups = a.get("group", 1)
    if groups > 1:
        # Each group of input channels feeds its own group of outputs.
        ins, outs = data.shape[1] // groups, weight.shape[0] // groups
        out = np.concatenate([_conv_2d(data[:, g * ins:(g + 1) * ins],
                                       weight[g * outs:(g + 1) * outs], strides, dilations)
                              for g in range(groups)], axis=1)
    else:
        out = _conv_2d(data, weight, strides, dilations)
    if bias is not None:
        out = out + bias[None, :, None, None]
    return [out[:, :, 0, :] if rank == 1 else out]


def _conv_2d(data, weight, strides, dilations):
    """The convolution of padded data (N, C, H, W) with weight (O, C, kh, kw)."""
    out_c, _, kh, kw = weight.shape
    (sh, sw), (dh, dw) = strides, dilations
    ho = (data.shape[2] - dh * (kh - 1) - 1) // sh + 1
    wo = (data.shape[3] - dw * (kw - 1) - 1) // sw + 1
    out = np.zeros((data.shape[0], ho, wo, out_c), np.result_type(data, weight))
    for i in range(kh):
        for j in range(kw):
            view = data[:, :, i * dh:i * dh + sh * (ho - 1) + 1:sh,
                        j * dw:j * dw + sw * (wo - 1) + 1:sw]
            out += np.tensordot(view, weight[:, :, i, j], axes=([1], [1]))
    return out.transpose(0, 3, 1, 2)


@register("ConvTranspose")
def _conv_transpose(x, a):
    if a.get("output_shape") or any(a.get("output_padding") or []):
        raise UnsupportedOp("ConvTranspose with output_shape or output_padding")
    data, weight, bias, rank, strides, dilations, pads = _conv_operands("ConvTranspose", x, a)
    _, out_c, kh, kw = weight.shape
    (sh, sw), (dh, dw) = strides, dilations
    n, _, hi, wi = data.shape
    full_h, full_w = (hi - 1) * sh + dh * (kh - 1) + 1, (wi - 1) * sw + dw * (kw - 1) + 1
    out = np.zeros((n, full_h, full_w, out_c), np.result_type(data, weight))
    for i in range(kh):
        for j in range(kw):
            part = np.tensordot(data, weight[:, :, i, j], axes=([1], [0]))  # (n, hi, wi, out)
            out[:, i * dh:i * dh + sh * (hi - 1) + 1:sh,
                j * dw:j * dw + sw * (wi - 1) + 1:sw] += part
    out = out[:, pads[0]:full_h - pads[2], pads[1]:full_w - pads[3]].transpose(0, 3, 1, 2)
    if bias is not None:
        out = out + bias[None, :, None, None]
    return [out[:, :, 0, :] if rank == 1 else out]


@register("Pad")
def _pad(x, a):
    mode = a.get("mode", b"constant")
    if mode not in (b"constant", "constant"):
        raise UnsupportedOp(f"Pad mode {mode}")
    if len(x) > 3 and x[3] is not None:
        raise UnsupportedOp("Pad with axes")
    data, pads = x[0], [int(p) for p in x[1]]
    value = x[2].item() if len(x) > 2 and x[2] is not None else 0
    rank = data.ndim
    if any(p < 0 for p in pads):
        raise UnsupportedOp("Pad that crops")
    return [np.pad(data, list(zip(pads[:rank], pads[rank:])), constant_values=value)]


@register("Softmax")
def _softmax(x, a):
    axis = a.get("axis", -1)
    e = np.exp(x[0] - x[0].max(axis=axis, keepdims=True))
    return [e / e.sum(axis=axis, keepdims=True)]


@register("LayerNormalization")
def _layer_norm(x, a):
    data, scale = x[0], x[1]
    bias = x[2] if len(x) > 2 else None
    axis = a.get("axis", -1) % data.ndim
    axes = tuple(range(axis, data.ndim))
    d = data - data.mean(axis=axes, keepdims=True)
    inv = 1.0 / np.sqrt((d * d).mean(axis=axes, keepdims=True) + a.get("epsilon", 1e-5))
    y = d * inv * scale
    return [y if bias is None else y + bias]


@register("ReduceMean")
def _reduce_mean(x, a):
    axes = a.get("axes")
    axes = tuple(int(v) for v in axes) if axes else None
    return [x[0].mean(axis=axes, keepdims=bool(a.get("keepdims", 1)))]


@register("Sqrt")
def _sqrt(x, _a):
    return [np.sqrt(x[0])]


@register("Erf")
def _erf_op(x, _a):
    return [_erf(x[0])]


@register("Sigmoid")
def _sigmoid(x, _a):
    return [1.0 / (1.0 + np.exp(-x[0]))]


@register("Split")
def _split(x, a):
    data, axis = x[0], a.get("axis", 0)
    sizes = [int(s) for s in x[1]] if len(x) > 1 and x[1] is not None else None
    if sizes is None:
        raise UnsupportedOp("Split into equal parts without sizes")
    return np.split(data, np.cumsum(sizes)[:-1], axis=axis)


__all__ = ["OPS"]


@register("Unsqueeze")
def _unsqueeze(x, _a):
    out = x[0]
    for axis in sorted(int(v) % (x[0].ndim + len(x[1])) for v in x[1]):
        out = np.expand_dims(out, axis)
    return [out]
