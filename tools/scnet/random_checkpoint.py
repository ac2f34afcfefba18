#!/usr/bin/python3
"""Writes an SCNet checkpoint with random weights and the published structure.

    random_checkpoint.py OUT.ckpt --config scnet|scnet_large|reduced [--seed N]
                         [--form bare|best_state]

"scnet" and "scnet_large" have the published networks' 372 tensors and
shapes (10,578,768 and 42,181,232 parameters); "reduced" is the same network
with channel widths 4, 8, 12, 16 (187,796 parameters) and the small model's
bands, for quick tests.

--form bare (the default) writes what the release files hold: a PyTorch zip
archive whose pickle is a plain dict of float32 tensors. --form best_state
writes the training code's own file: a dict whose "best_state" is that
mapping with every key prefixed by "module.", beside the training state,
the best score, the optimizer's settings and the epoch.

The weights are random but in the ranges of trained ones (convolutions and
linear layers scaled by their fan-in, recurrent weights as a fresh LSTM
starts, norms near one with small shifts), so every block does real work;
the same seed gives the same file.
"""
import argparse
import os
import sys
from collections import OrderedDict

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive")]

import layout  # noqa: E402
from checkpoint_writer import (StateDict, object_pickle, records_and_storages,  # noqa: E402
                               write_archive)

FORMS = ("bare", "best_state")
PREFIX = "module."  # what multi-GPU training puts before every key


def _tensor(rng, key, shape):
    kind = key.rsplit(".", 1)[1]
    if ".lstm_layers." in key:
        bound = 1.0 / np.sqrt(shape[-1])
        return rng.uniform(-bound, bound, shape)
    in_module_norm = ".conv_modules." in key and key.endswith((".0.weight", ".0.bias",
                                                                ".4.weight", ".4.bias"))
    if in_module_norm or ".norm_layers." in key:
        return (1.0 if kind == "weight" else 0.0) + 0.1 * rng.standard_normal(shape)
    if kind == "bias":
        return 0.05 * rng.standard_normal(shape)
    if ".convtrs." in key:
        # Each output row sums kernel / stride taps of every input channel.
        band = int(key.split(".convtrs.")[1].split(".")[0])
        taps = layout.BAND_KERNELS[band] // layout.BAND_STRIDES[band]
        return rng.normal(0.0, 1.0 / np.sqrt(shape[0] * taps), shape)
    return rng.normal(0.0, 1.0 / np.sqrt(np.prod(shape[1:])), shape)


def random_state(config, seed=0):
    """Every key of `config` (a layout.Config) in its order, float32."""
    rng = np.random.default_rng(seed)
    return OrderedDict((key, _tensor(rng, key, shape).astype(np.float32))
                       for key, shape in layout.expected_shapes(config).items())


def checkpoint_object(records, form):
    """What the pickle of a checkpoint of `form` holds, over the tensor
    `records`."""
    if form == "bare":
        return StateDict(records, ordered=False)
    prefixed = [r.__class__(**{**r.__dict__, "name": PREFIX + r.name}) for r in records]
    # "state" and "best_state" share their storages, as the same tensors
    # saved twice in one file do.
    return {"state": StateDict(prefixed, ordered=False), "best_nsdr": 9.0,
            "best_state": StateDict(prefixed, ordered=False),
            "optimizer": {"state": {}, "param_groups": [{"lr": 5e-4, "betas": (0.9, 0.999),
                                                         "eps": 1e-8, "params": [0, 1]}]},
            "epoch": 129}


def write(path, state, form="bare"):
    """Writes the state dict `state` (key -> array) to `path` in `form`;
    the archive's folder is the file's name without extension, as torch
    names it."""
    records, storages = records_and_storages(state)
    top = os.path.splitext(os.path.basename(path))[0] or "archive"
    write_archive(str(path), object_pickle(checkpoint_object(records, form)), storages, top,
                  align=True)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="random_checkpoint.py",
                                     description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--config", required=True, choices=tuple(layout.CONFIGS))
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--form", choices=FORMS, default="bare")
    args = parser.parse_args(argv)
    write(args.out, random_state(layout.CONFIGS[args.config], args.seed), args.form)
    return 0


if __name__ == "__main__":
    sys.exit(main())
