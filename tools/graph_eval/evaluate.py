"""A NumPy evaluator of ONNX graphs: the outputs of an onnx.ModelProto for
given inputs, computed in float64 by default, so that what it says about a
graph's numbers is not clouded by its own rounding.

    outputs = run(model, {"spectrogram": x})

Ops live in the table OPS (op type -> function(inputs, attrs) -> outputs,
inputs a list with None for an omitted optional input). Other modules add
theirs with @register("OpType") or OPS["OpType"] = f. The 8-bit contrib ops
model ONNX Runtime's arithmetic: activations quantized per tensor to uint8
at run time, integer products summed exactly, scaled per output channel.
"""

import numpy as np
from onnx import helper, numpy_helper

try:
    from . import quantize
except ImportError:  # run with tools/graph_eval itself on the path
    import quantize

OPS = {}

# ONNX Runtime's LSTM splits the batch over its threads, in groups of
# ceil(batch / threads) rows, and quantizes the hidden state of each group on
# its own at each step; a model of the quantized LSTM is exact only for the
# runtime's thread count. run(threads=...) sets it for one call.
RUNTIME_THREADS = 2


def register(op_type):
    def add(fn):
        OPS[op_type] = fn
        return fn
    return add


class UnsupportedOp(Exception):
    pass


def _attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _value(array, dtype):
    array = np.asarray(array)
    return array.astype(dtype) if array.dtype.kind == "f" else array


def run(model, inputs, dtype=np.float64, keep=False, threads=None):
    """The graph outputs of `model` for `inputs` (name -> array) by name; with
    keep=True every value the graph computes. Float arrays, initializers and
    inputs alike, are computed in `dtype`; integer ones keep their type.
    `threads`: the runtime's intra-op threads to model (RUNTIME_THREADS)."""
    global RUNTIME_THREADS
    saved = RUNTIME_THREADS
    if threads is not None:
        RUNTIME_THREADS = threads
    try:
        return _run(model, inputs, dtype, keep)
    finally:
        RUNTIME_THREADS = saved


def _run(model, inputs, dtype, keep):
    graph = model.graph
    outputs = [o.name for o in graph.output]
    # Unless every value is wanted, each is dropped after the last node that
    # reads it: a full-size window keeps tens of GB of float64 otherwise.
    last = {}
    if not keep:
        for i, node in enumerate(graph.node):
            for name in node.input:
                if name:
                    last[name] = i
        for name in outputs:
            last[name] = len(graph.node)
    values = {t.name: _value(numpy_helper.to_array(t), dtype) for t in graph.initializer}
    for name, array in inputs.items():
        values[name] = _value(array, dtype)
    for i, node in enumerate(graph.node):
        fn = OPS.get(node.op_type)
        if fn is None:
            raise UnsupportedOp(f"{node.op_type} ({node.name})")
        args = [values[n] if n else None for n in node.input]
        results = fn(args, _attrs(node))
        for name, result in zip(node.output, results):
            if name and (keep or last.get(name, -1) > i):
                values[name] = result
        if not keep:
            for name in set(node.input):
                if name and last.get(name) == i:
                    del values[name]
    if keep:
        return values
    return {name: values[name] for name in outputs}


# Plain ops: each returns a list of outputs.

@register("Add")
def _add(x, _a):
    return [x[0] + x[1]]


@register("Sub")
def _sub(x, _a):
    return [x[0] - x[1]]


@register("Mul")
def _mul(x, _a):
    return [x[0] * x[1]]


@register("Div")
def _div(x, _a):
    if x[0].dtype.kind in "iu" and x[1].dtype.kind in "iu":
        return [np.trunc(x[0] / x[1]).astype(x[0].dtype)]
    return [x[0] / x[1]]


@register("Tanh")
def _tanh(x, _a):
    return [np.tanh(x[0])]


@register("Relu")
def _relu(x, _a):
    return [np.maximum(x[0], 0)]


def matmul(a, b):
    """a @ b through BLAS: an [..., K] @ [K, N] product as one contiguous 2-D
    one (NumPy's own loops, which it falls back to for strided stacks, are
    a hundred times slower)."""
    if b.ndim == 2 and a.ndim >= 2:
        flat = np.ascontiguousarray(a).reshape(-1, a.shape[-1])
        return (flat @ np.ascontiguousarray(b)).reshape(a.shape[:-1] + (b.shape[1],))
    return np.matmul(a, b)


@register("MatMul")
def _matmul(x, _a):
    return [matmul(x[0], x[1])]


@register("Transpose")
def _transpose(x, a):
    return [np.transpose(x[0], a.get("perm"))]


@register("Concat")
def _concat(x, a):
    return [np.concatenate(x, axis=a["axis"])]


@register("Reshape")
def _reshape(x, a):
    shape = [int(d) for d in x[1]]
    if not a.get("allowzero", 0):
        shape = [x[0].shape[i] if d == 0 else d for i, d in enumerate(shape)]
    return [np.reshape(x[0], shape)]


@register("Shape")
def _shape(x, _a):
    return [np.array(x[0].shape, np.int64)]


@register("Slice")
def _slice(x, _a):
    data, starts, ends = x[0], x[1], x[2]
    axes = x[3] if len(x) > 3 and x[3] is not None else range(len(starts))
    steps = x[4] if len(x) > 4 and x[4] is not None else [1] * len(starts)
    index = [slice(None)] * data.ndim
    for start, end, axis, step in zip(starts, ends, axes, steps):
        index[int(axis)] = slice(*slice(int(start), int(end), int(step)).indices(
            data.shape[int(axis)]))
    return [data[tuple(index)]]


def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def _lstm(x, w_gemm, r_gemm, bias, hidden, direction, initial_h=None, initial_c=None):
    """The LSTM recurrence (gates i, o, f, c; default activations, no peepholes)
    over x [seq, batch, input]. w_gemm(d, x2d) and r_gemm(d, h) give the
    input and recurrent products of direction d, [rows, 4*hidden]; bias
    [dirs, 8*hidden]. Returns Y [seq, dirs, batch, hidden], Y_h, Y_c."""
    seq, batch, _ = x.shape
    dirs = 2 if direction == "bidirectional" else 1
    y = np.zeros((seq, dirs, batch, hidden), x.dtype)
    y_h = np.zeros((dirs, batch, hidden), x.dtype)
    y_c = np.zeros((dirs, batch, hidden), x.dtype)
    for d in range(dirs):
        reverse = direction == "reverse" or d == 1
        b = bias[d, :4 * hidden] + bias[d, 4 * hidden:] if bias is not None else 0.0
        # The input product of every step at once, as one call.
        xw = w_gemm(d, x.reshape(seq * batch, -1)).reshape(seq, batch, 4 * hidden) + b
        h = initial_h[d] if initial_h is not None else np.zeros((batch, hidden), x.dtype)
        c = initial_c[d] if initial_c is not None else np.zeros((batch, hidden), x.dtype)
        for t in (reversed(range(seq)) if reverse else range(seq)):
            z = xw[t] + r_gemm(d, h)
            i, o, f, g = (z[:, k * hidden:(k + 1) * hidden] for k in range(4))
            c = _sigmoid(f) * c + _sigmoid(i) * np.tanh(g)
            h = _sigmoid(o) * np.tanh(c)
            y[t, d] = h
        y_h[d], y_c[d] = h, c
    return [y, y_h, y_c]


def _direction(a):
    d = a.get("direction", "forward")
    return d.decode() if isinstance(d, bytes) else d


def _lstm_checks(x, a, n_inputs):
    if a.get("activations") or a.get("clip") or a.get("input_forget") or a.get("layout", 0):
        raise UnsupportedOp("LSTM with activations, clip, input_forget or layout set")
    if n_inputs > 7 and x[7] is not None:
        raise UnsupportedOp("LSTM with peepholes")
    if n_inputs > 4 and x[4] is not None and np.any(x[4] != x[0].shape[0]):
        raise UnsupportedOp("LSTM with sequences shorter than the input")


@register("LSTM")
def _onnx_lstm(x, a):
    """Standard ONNX LSTM: W [dirs, 4H, in], R [dirs, 4H, H]."""
    _lstm_checks(x, a, len(x))
    w, r = x[1], x[2]
    get = (lambda i: x[i] if len(x) > i else None)
    wt = [np.ascontiguousarray(m.T) for m in w]
    rt = [np.ascontiguousarray(m.T) for m in r]
    return _lstm(x[0], lambda d, v: v @ wt[d], lambda d, h: h @ rt[d], get(3),
                 a["hidden_size"], _direction(a), get(5), get(6))


@register("DynamicQuantizeLSTM")
def _quantized_lstm(x, a):
    """com.microsoft DynamicQuantizeLSTM: W int8 [dirs, in, 4H] and R int8
    [dirs, H, 4H] (transposed against the standard LSTM), per-channel scales
    and zero points [dirs, 4H] in inputs 8 to 11. The input X is quantized
    once per direction for the whole sequence (one product over every step,
    as the runtime computes it); the hidden state per step and per group of
    batch rows (see RUNTIME_THREADS)."""
    _lstm_checks(x, a, len(x))
    w, r = x[1], x[2]
    w_scale, w_zp, r_scale, r_zp = x[8], x[9], x[10], x[11]
    get = (lambda i: x[i] if len(x) > i else None)
    batch = x[0].shape[1]
    group = -(-batch // max(1, min(RUNTIME_THREADS, batch)))

    # The recurrent weights are read at every step: converted once.
    r_offsets = [quantize.weight_offsets(r[d], r_zp[d]) for d in range(r.shape[0])]

    def recurrent(d, h):
        return np.concatenate([quantize.quantized_product(h[i:i + group], r_offsets[d], r_scale[d])
                               for i in range(0, batch, group)])

    return _lstm(x[0],
                 lambda d, v: quantize.quantized_matmul(v, w[d], w_scale[d], w_zp[d]),
                 recurrent, get(3), a["hidden_size"], _direction(a), get(5), get(6))


@register("DynamicQuantizeMatMul")
def _quantized_matmul(x, _a):
    """com.microsoft DynamicQuantizeMatMul: A float, quantized per tensor per
    call; B int8 [K, N] with per-column scale and zero point; optional bias."""
    bias = x[4] if len(x) > 4 else None
    zp = x[3] if len(x) > 3 else None
    return [quantize.quantized_matmul(x[0], x[1], x[2], zp, bias)]
