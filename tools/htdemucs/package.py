"""Reads a published model package: the pickled dict of the model's class,
its constructor arguments, its state dict in float16 and what training left
(its options and metrics), in PyTorch's zip format.

The pickle may name only what such a package is made of: the class (kept as
an inert marker, never called), Fraction for the segment length (pickled as
one string by older Pythons, as two integers by newer ones), the tensor
rebuild function, the half and float storages, and OrderedDict. Any other
global, wherever it sits (the kwargs, the training options, the metrics),
ends the read before it is called.

The state dict must be exactly the one the kwargs describe, key by key and
shape by shape; its tensors are widened to float32.
"""
import os
import sys
from fractions import Fraction

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive")]

import package_layout  # noqa: E402
from checkpoint_reader import (CheckpointError, is_tensor, make_ordered_dict,  # noqa: E402
                               read_zip_object, rebuild_tensor, stored_tensor)

MODEL_CLASS = ("demucs.htdemucs", "HTDemucs")
KEYS = ("klass", "args", "kwargs", "state", "training_args", "metrics")


class PackageError(CheckpointError):
    """A file that is not a package of a network the converter supports."""


class ModelClass:
    """Stands for the model's class in a read package."""
    __slots__ = ()  # nothing in the pickle can set attributes on it

    def __call__(self, *args, **kwargs):
        raise PackageError("the pickle calls the model class")

    def __repr__(self):
        return ".".join(MODEL_CLASS)


def _fraction(*args):
    if len(args) == 1 and isinstance(args[0], str) and len(args[0]) <= 40:
        numerator, _, denominator = args[0].partition("/")
        if numerator.isdigit() and (denominator.isdigit() or not denominator):
            return Fraction(args[0])
    if len(args) == 2 and all(type(a) is int for a in args) and args[1] != 0:
        return Fraction(*args)
    raise PackageError(f"Fraction of {args!r:.60}")


def _tensor(*args):
    if len(args) not in (6, 7):
        raise PackageError(f"tensor rebuilt from {len(args)} arguments")
    return rebuild_tensor(*args)


ALLOWED = {MODEL_CLASS: ModelClass(),
           ("fractions", "Fraction"): _fraction,
           ("torch._utils", "_rebuild_tensor_v2"): _tensor,
           ("collections", "OrderedDict"): make_ordered_dict}
STORAGES = {"HalfStorage": np.float16, "FloatStorage": np.float32}


def _dims(shape):
    return "[" + ", ".join(map(str, shape)) + "]"


def _state(raw, storages, expected):
    if not isinstance(raw, dict):
        raise PackageError(f"state is a {type(raw).__name__}, not a dict")
    for name, value in raw.items():
        if name not in expected:
            raise PackageError(f"state: unexpected key {name!r:.80}")
        if not is_tensor(value):
            raise PackageError(f"state: {name}: a {type(value).__name__}, not a tensor")
    state = {}
    for name, shape in expected.items():
        if name not in raw:
            raise PackageError(f"state: {name}: missing")
        try:
            tensor = stored_tensor(name, raw[name], storages)
        except CheckpointError as e:
            raise PackageError(f"state: {name}: {e}") from None
        if tuple(tensor.shape) != shape:
            raise PackageError(f"state: {name}: shape {_dims(tensor.shape)}, "
                               f"expected {_dims(shape)}")
        # float16 -> float32 is exact, as the model's own loading does it.
        state[name] = tensor.array().astype(np.float32)
    return state


def read_package(path):
    """(kwargs, state) of the package at `path`: the constructor's keyword
    arguments and the state dict as float32 arrays. Raises PackageError for
    anything but a sound package of a supported network, OSError when the
    file cannot be read."""
    with open(path, "rb") as f:
        head = f.read(4)
    if head != b"PK\x03\x04":
        raise PackageError("empty file" if not head else "not a zip archive")
    try:
        package, storages = read_zip_object(path, ALLOWED, STORAGES, "package pickle")
    except PackageError:
        raise
    except CheckpointError as e:
        raise PackageError(str(e)) from None
    if not isinstance(package, dict):
        raise PackageError(f"not a package (a pickled {type(package).__name__})")
    missing = [k for k in KEYS if k not in package]
    if missing:
        raise PackageError(f"not a package (no {', '.join(missing)})")
    if not isinstance(package["klass"], ModelClass):
        raise PackageError(f"klass is {package['klass']!r:.60}, expected {'.'.join(MODEL_CLASS)}")
    if package["args"] not in ((), []):
        raise PackageError("positional constructor arguments are not supported")
    kwargs = package["kwargs"]
    try:
        net = package_layout.network_of(kwargs)
    except package_layout.LayoutError as e:
        raise PackageError(str(e)) from None
    return kwargs, _state(package["state"], storages, package_layout.expected_shapes(net))
