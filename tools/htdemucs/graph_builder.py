"""A small helper over onnx.helper for building one float32 graph: unique
names, weights as initializers, and the compositions of operators that
opset 17 lacks (GELU, GLU, group norms).

Every mean and variance is reduced one axis at a time: a single ReduceMean
over millions of elements sums them in float32 in one pass and loses a few
1e-4 of relative accuracy, axis by axis it stays near float rounding.
"""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
EPS = 1e-5


class GraphBuilder:
    def __init__(self):
        self.nodes = []
        self.initializers = []
        self._count = 0
        self._constants = {}

    def name(self, hint):
        self._count += 1
        return f"{hint}_{self._count}"

    def op(self, op_type, inputs, hint=None, outputs=1, output=None, **attrs):
        """The output name(s) of a new node (`output` names a graph output)."""
        hint = hint or op_type.lower()
        names = [output] if output else [self.name(hint) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, list(inputs), names,
                                           name=self.name(f"{hint}_node"), **attrs))
        return names[0] if outputs == 1 else names

    def weight(self, array, hint="w"):
        """An initializer holding `array` as float32."""
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(
            np.ascontiguousarray(array, dtype=np.float32), name))
        return name

    def constant(self, array, hint="c"):
        """An initializer holding `array` in its own type (8-bit weights,
        their zero points)."""
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def ints(self, values):
        """An int64 constant, shared between the nodes that use the same one."""
        key = tuple(int(v) for v in values)
        if key not in self._constants:
            name = self.name("ints")
            self.initializers.append(numpy_helper.from_array(np.array(key, np.int64), name))
            self._constants[key] = name
        return self._constants[key]

    def scalar(self, value):
        key = ("f", float(np.float32(value)))
        if key not in self._constants:
            self._constants[key] = self.weight(np.array(value, np.float32), "scalar")
        return self._constants[key]

    # Compositions.

    def gelu(self, x):
        """The exact GELU, 0.5 x (1 + erf(x / sqrt 2))."""
        # In the form ONNX Runtime fuses into one Gelu kernel.
        e = self.op("Erf", [self.op("Div", [x, self.scalar(1.4142135623730951)])])
        return self.op("Mul", [self.op("Mul", [x, self.op("Add", [e, self.scalar(1.0)])]),
                               self.scalar(0.5)], "gelu")

    def glu(self, x, channels):
        """a * sigmoid(b) for the halves a, b of the `2 * channels` channels."""
        a, b = self.op("Split", [x, self.ints([channels, channels])], outputs=2, axis=1)
        return self.op("Mul", [a, self.op("Sigmoid", [b])], "glu")

    def shape_hidden(self, x):
        """x unchanged, through a Reshape to its own shape read at run time.
        ONNX Runtime gives a later intermediate the buffer of a dead one of
        the same shape, and holds that buffer from the first one's making to
        the last one's end; a tensor computed from this one has no shape it
        can tell in advance, so it gets a buffer of its own, given back
        after its last use."""
        return self.op("Reshape", [x, self.op("Shape", [x])], "shape_hidden")

    def mean(self, x, axes):
        """The mean over `axes`, kept as dimensions of size one, taken one
        axis at a time in the order given."""
        for axis in axes:
            x = self.op("ReduceMean", [x], "mean", axes=[axis], keepdims=1)
        return x

    def normalize(self, x, axes, eps=EPS):
        """(x - mean) / sqrt(var + eps), statistics over `axes` (biased)."""
        d = self.op("Sub", [x, self.mean(x, axes)])
        var = self.mean(self.op("Mul", [d, d]), axes)
        std = self.op("Sqrt", [self.op("Add", [var, self.scalar(eps)])])
        return self.op("Div", [d, std], "normalized")

    def affine(self, x, weight, bias, shape):
        """x * weight + bias, both reshaped to `shape` for broadcasting."""
        w = self.weight(np.reshape(weight, shape), "gamma")
        b = self.weight(np.reshape(bias, shape), "beta")
        return self.op("Add", [self.op("Mul", [x, w]), b])

    def group_norm(self, x, axes, weight, bias, shape):
        """A one-group GroupNorm: statistics over `axes`, per-channel affine."""
        return self.affine(self.normalize(x, axes), weight, bias, shape)

    def model(self, inputs, outputs, graph_name, producer):
        graph = helper.make_graph(self.nodes, graph_name, inputs, outputs, self.initializers)
        model = helper.make_model(graph, producer_name=producer,
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8  # what ONNX Runtime releases of opset 17 read
        return model


def tensor_info(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape))


def check(model):
    onnx.checker.check_model(model)
