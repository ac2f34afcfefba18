"""PyTorch LSTM weights as ONNX's LSTM and ONNX Runtime's
DynamicQuantizeLSTM hold them."""

import numpy as np

try:
    from .quantize import quantize_weights
except ImportError:  # run with tools/graph_eval itself on the path
    from quantize import quantize_weights

# PyTorch stacks the gates' rows as i, f, g, o; ONNX as i, o, f, c (c = g).
GATE_ORDER = (0, 3, 1, 2)


def onnx_gates(matrix, units):
    """A PyTorch weight or bias [4*units, ...] with its gate blocks in ONNX's
    order."""
    blocks = [matrix[g * units:(g + 1) * units] for g in range(4)]
    return np.concatenate([blocks[g] for g in GATE_ORDER])


def quantized(matrix):
    """A standard LSTM weight [dirs, 4*units, in] as DynamicQuantizeLSTM holds
    it: int8 [dirs, in, 4*units], with float32 scales and int8 zero points
    [dirs, 4*units], one per gate row and direction."""
    pairs = [quantize_weights(m, axis=0) for m in matrix]
    q = np.stack([p[0].T for p in pairs])
    scale = np.stack([p[1] for p in pairs])
    return np.ascontiguousarray(q), scale, np.zeros(scale.shape, np.int8)
