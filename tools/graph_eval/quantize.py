"""8-bit quantization as the converters store it and as ONNX Runtime applies
it at run time.

Weights: symmetric per output channel, zero point 0, scale = max|w| / 127,
w_q = round-half-even(w / scale) clipped to [-127, 127]. -128 is never used,
so that w_q and -w_q are both representable and the product of two extremes
never needs a wider sum than the kernels keep.

Activations: ONNX's DynamicQuantizeLinear to uint8, one scale and zero point
per tensor, chosen so that 0 is exact.
"""

import numpy as np

WEIGHT_MAX = 127
ACTIVATION_MAX = 255


def weight_scales(w, axis):
    """float32 scale per index of `axis` of `w` (max |w| / 127 over the other
    axes). A channel of zeros gets scale 1: its weights quantize to 0 either
    way, and a 0 scale would divide by zero."""
    w = np.asarray(w, np.float64)
    others = tuple(a for a in range(w.ndim) if a != axis % w.ndim)
    peak = np.abs(w).max(axis=others) if others else np.abs(w)
    scale = (peak / WEIGHT_MAX).astype(np.float32)
    scale[scale == 0] = 1.0
    return scale


def quantize_weights(w, axis):
    """(int8 array of w's shape, float32 scales along `axis`): per-channel
    symmetric quantization. The rounding divides by the stored float32 scale,
    so that w ~= w_q * scale holds for the scale the model keeps."""
    w = np.asarray(w, np.float64)
    scale = weight_scales(w, axis)
    shape = [1] * w.ndim
    shape[axis % w.ndim] = -1
    q = np.rint(w / scale.astype(np.float64).reshape(shape))  # rint: half to even
    return np.clip(q, -WEIGHT_MAX, WEIGHT_MAX).astype(np.int8), scale


def dynamic_quantize_linear(x):
    """ONNX DynamicQuantizeLinear of the whole array x: (uint8 array, scale,
    zero point). scale = (max(0, max x) - min(0, min x)) / 255; zero point =
    saturate(round_half_even(-min(0, min x) / scale)); q = saturate(
    round_half_even(x / scale) + zero point). The scale is a float32 in the
    runtime, so it is rounded to one here too."""
    x = np.asarray(x, np.float64)
    lo = min(0.0, float(x.min())) if x.size else 0.0
    hi = max(0.0, float(x.max())) if x.size else 0.0
    scale = float(np.float32((hi - lo) / ACTIVATION_MAX))
    if scale == 0.0:
        # All zeros: any scale represents them; 1 keeps the division finite.
        return np.zeros(x.shape, np.uint8), 1.0, 0
    zero_point = int(np.clip(np.rint(-lo / scale), 0, ACTIVATION_MAX))
    q = np.clip(np.rint(x / scale) + zero_point, 0, ACTIVATION_MAX)
    return q.astype(np.uint8), scale, zero_point


def weight_offsets(b_q, b_zero_point=None):
    """The 8-bit weights minus their zero points, as float64 integers: what
    quantized_product multiplies by, made once for a weight used often."""
    b = np.asarray(b_q, np.float64)
    if b_zero_point is not None:
        b = b - np.asarray(b_zero_point, np.float64)
    return np.ascontiguousarray(b)


def quantized_product(a, offsets, b_scale, bias=None):
    """a @ B as ONNX Runtime's 8-bit kernels compute it, for B given by its
    weight_offsets: a quantized per tensor to uint8, the integer products
    summed exactly, then scaled per output column by a_scale * b_scale
    (float64 here)."""
    a_q, a_scale, a_zp = dynamic_quantize_linear(a)
    # Integers in float64: each product is below 2^16 and a sum of K of them
    # stays exact while K < 2^37, so BLAS computes the integer sum exactly.
    a_int = a_q.astype(np.float64) - a_zp
    acc = np.ascontiguousarray(a_int).reshape(-1, a.shape[-1]) @ offsets
    acc = acc.reshape(a_int.shape[:-1] + (offsets.shape[-1],))
    y = acc * (a_scale * np.asarray(b_scale, np.float64))
    if bias is not None:
        y = y + np.asarray(bias, np.float64)
    return y


def quantized_matmul(a, b_q, b_scale, b_zero_point=None, bias=None):
    """a @ B for the 8-bit B = (b_q - b_zero_point) * b_scale, as
    quantized_product computes it."""
    return quantized_product(a, weight_offsets(b_q, b_zero_point), b_scale, bias)
