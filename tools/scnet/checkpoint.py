"""Reads an SCNet checkpoint into float32 arrays, checked: the container
through the shared restricted unpickler, the mapping unwrapped, every key
and shape compared with the configuration its shapes declare, and the whole
file's SHA-256 compared with the published one when it bears a published
file's name.

Two forms are read. The release files hold the bare mapping key -> tensor.
The training code's files hold a dict whose "best_state" is that mapping
with a "module." before every key (multi-GPU training); other loaders also
unwrap "state", "state_dict" or "model_state_dict", which are read too.
"""
import hashlib
import os
import sys
from collections import OrderedDict

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive")]

import layout  # noqa: E402
from checkpoint_reader import (CheckpointError, is_tensor, read_tensors,  # noqa: E402
                               read_zip_object, stored_tensor)

# Wrappers in the order the loaders look for them: the training code's own,
# then the ones a generic loader unwraps.
WRAPPERS = ("best_state", "state", "state_dict", "model_state_dict")
PREFIX = "module."
# The storage types a file of float weights names; any other is refused as
# a foreign global.
STORAGES = {"FloatStorage": np.float32, "HalfStorage": np.float16}


class CheckpointRefused(Exception):
    """A checkpoint the converter does not convert, with the reason."""


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_published(path, digest, expected=None):
    """Refuses a file whose SHA-256 `digest` is not `expected` (hex) or,
    when no hash is given, a file under a published file's name whose
    SHA-256 is not the published one's."""
    name = os.path.basename(path)
    if expected is None and name in layout.PUBLISHED_FILES:
        expected = layout.PUBLISHED_FILES[name][0]
    if expected is not None and digest != expected.lower():
        raise CheckpointRefused(f"the file differs from the published one "
                                f"(SHA-256 {digest}, published {expected.lower()})")


def _mapping(obj, storages):
    """The key -> StoredTensor mapping inside the unpickled `obj`."""
    if not isinstance(obj, dict):
        raise CheckpointRefused(f"not a state dict (a pickled {type(obj).__name__})")
    if not any(is_tensor(v) for v in obj.values()):
        for wrapper in WRAPPERS:
            if isinstance(obj.get(wrapper), dict):
                obj = obj[wrapper]
                break
        else:
            raise CheckpointRefused("no tensors, and none of the wrappers "
                                    + ", ".join(WRAPPERS))
    result = OrderedDict()
    for name, value in obj.items():
        if not isinstance(name, str):
            raise CheckpointRefused(f"not a state dict (key {name!r:.40})")
        if not is_tensor(value):
            raise CheckpointRefused(f"{name}: a {type(value).__name__}, not a tensor")
        result[name[len(PREFIX):] if name.startswith(PREFIX) else name] = \
            stored_tensor(name, value, storages)
    return result


def read_stored(path):
    """key -> StoredTensor of the checkpoint at `path`, unwrapped."""
    with open(path, "rb") as f:
        head = f.read(4)
    if head == b"PK\x03\x04":
        return _mapping(*read_zip_object(path, storages=STORAGES))
    # The legacy serialization holds the bare mapping only.
    return read_tensors(path)


def _dims(shape):
    return "[" + ", ".join(str(n) for n in shape) + "]"


def recognise(stored, allow_reduced=False):
    """The layout.Config of the shapes of `stored` (key -> object with a
    .shape): the two published ones, the test one when `allow_reduced`."""
    dims = layout.dims_of({k: tuple(v.shape) for k, v in stored.items()})
    if dims is None:
        missing = [f"encoder.{e}.SDlayer.convs.0.weight" for e in range(3)
                   if f"encoder.{e}.SDlayer.convs.0.weight" not in stored]
        if missing:
            raise CheckpointRefused(f"missing key {missing[0]}")
        raise CheckpointRefused("the band convolutions are not 4-D")
    config = layout.config_of_dims(dims)
    known = ", ".join(f"{c} {_dims(layout.CONFIGS[c].dims)}" for c in layout.PUBLISHED_CONFIGS)
    if config is None:
        raise CheckpointRefused(f"channel widths {_dims(dims)} are no known configuration "
                                f"({known})")
    if config.name not in layout.PUBLISHED_CONFIGS and not allow_reduced:
        raise CheckpointRefused(f"channel widths {_dims(dims)} are the {config.name} test "
                                f"configuration, converted only with --allow-reduced "
                                f"(published: {known})")
    return config


def check_layout(stored, config):
    """Refuses a missing or unexpected key, a wrong shape or a tensor that
    is not floating point."""
    expected = layout.expected_shapes(config)
    for key, shape in expected.items():
        if key not in stored:
            raise CheckpointRefused(f"missing key {key}")
        got = tuple(stored[key].shape)
        if got != shape:
            raise CheckpointRefused(f"{key}: shape {_dims(got)}, expected {_dims(shape)} "
                                    f"({config.name})")
        if np.dtype(stored[key].dtype).kind != "f":
            raise CheckpointRefused(f"{key}: {np.dtype(stored[key].dtype).name} values, "
                                    f"expected floating point")
    for key in stored:
        if key not in expected:
            raise CheckpointRefused(f"unexpected key {key}")


def read_checkpoint(path, allow_reduced=False, expected_sha256=None):
    """(config, key -> float32 array, SHA-256 hex) of the checkpoint at
    `path`, whose SHA-256 must be `expected_sha256` when given, the
    published one when the file bears a published file's name. Raises
    CheckpointRefused or CheckpointError with the reason, or OSError."""
    digest = sha256(path)
    check_published(path, digest, expected_sha256)
    stored = read_stored(path)
    config = recognise(stored, allow_reduced)
    check_layout(stored, config)
    arrays = OrderedDict()
    for key in layout.expected_shapes(config):
        value = stored[key].array()
        if not np.all(np.isfinite(value)):
            raise CheckpointRefused(f"{key}: values that are not finite")
        arrays[key] = value.astype(np.float32)
    return config, arrays, digest


__all__ = ["CheckpointError", "CheckpointRefused", "read_checkpoint", "sha256"]
