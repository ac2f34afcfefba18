#!/usr/bin/python3
"""Writes a model package with random weights and the published structure.

    make_package.py OUT.th --config reduced|full [--seed N] [--segment NUM/DEN]
                    [--sources NAME,NAME,...]

"full" has the published network's kwargs and sizes (533 tensors, about 42
million parameters, 84 MB); "reduced" keeps every kind of block at a fraction
of the size (16 channels doubling over 4 levels, a 32-wide transformer of 4
heads and 3 layers: self, cross, self) and a 1-second window unless
--segment gives another length in seconds. Both have the four sources
drums, bass, other and vocals unless --sources names others in the order of
the network's outputs (the six-source model's are
drums,bass,other,vocals,guitar,piano); only the output layers grow with
them. The file is what the model's export writes: a PyTorch zip archive of
one pickle (protocol 2) holding the class, the kwargs, the float16 state
dict, training options and metrics.

The weights are random but in the ranges of trained ones (convolutions and
linear layers scaled by their fan-in, norms near one, residual scales between
0.1 and 0.5), so every block does real work and the stems neither vanish nor
explode; the same seed gives the same file.
"""
import argparse
import os
import sys
from fractions import Fraction

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive")]

import package_layout  # noqa: E402
from checkpoint_writer import (Call, Global, StateDict, object_pickle,  # noqa: E402
                               records_and_storages, write_archive)
from package import MODEL_CLASS  # noqa: E402

REDUCED = {"channels": 16, "growth": 2, "depth": 4, "bottom_channels": 32, "t_heads": 4,
           "t_layers": 3, "t_hidden_scale": 4.0, "nfft": 4096, "dconv_comp": 8,
           "segment": Fraction(1, 1)}
CONFIGS = ("reduced", "full")


def config_kwargs(config, sources=None):
    """The constructor kwargs of configuration `config`, with `sources` (a
    list of names) instead of the published four when given."""
    if config not in CONFIGS:
        raise ValueError(f"unknown configuration {config!r}")
    kwargs = dict(package_layout.PUBLISHED)
    if config == "reduced":
        kwargs.update(REDUCED)
    if sources is not None:
        kwargs["sources"] = list(sources)
    return kwargs


def _fan_in(key, shape):
    if "conv_tr" in key:
        # Each output position of a stride-4 transposed conv of kernel 8
        # gathers two taps of every input channel.
        return shape[0] * shape[2] // 4
    return int(np.prod(shape[1:]))


def random_tensor(rng, key, shape):
    """A value for `key` in the range a trained network has there."""
    parts = key.split(".")
    leaf = parts[-1]
    if key.startswith("freq_emb"):
        return 0.1 * rng.standard_normal(shape)
    if leaf == "scale":  # DConv and transformer LayerScales
        return rng.uniform(0.1, 0.5, shape)
    norm = ("dconv" in parts and parts[-2] in ("1", "4")) or parts[-2].startswith("norm")
    if norm and leaf == "weight":
        return 1.0 + 0.1 * rng.standard_normal(shape)
    if leaf.endswith("bias"):
        return 0.05 * rng.standard_normal(shape)
    return rng.standard_normal(shape) / np.sqrt(_fan_in(key, shape))


def random_state(kwargs, seed):
    """Every key of the network `kwargs` describes, float16, in its order."""
    rng = np.random.default_rng(seed)
    net = package_layout.network_of(kwargs)
    # The two output layers at half size: each stem is a part of the mix,
    # not a whole mix's worth of signal.
    outputs = tuple(f"{side}.{net.depth - 1}.conv_tr.weight" for side in ("decoder", "tdecoder"))
    return {key: (random_tensor(rng, key, shape) * (0.5 if key in outputs else 1.0))
            .astype(np.float16)
            for key, shape in package_layout.expected_shapes(net).items()}


def _pickled_kwargs(kwargs, fraction_form):
    out = dict(kwargs)
    segment = Fraction(kwargs["segment"])
    args = (f"{segment.numerator}/{segment.denominator}",) if fraction_form == "str" \
        else (segment.numerator, segment.denominator)
    out["segment"] = Call("fractions", "Fraction", args)
    return out


def package_object(kwargs, records, fraction_form="str"):
    """The pickled package: `records` are the state's tensors. Fraction is
    pickled from one string (Pythons up to 3.10) or two integers."""
    return {
        "klass": Global(*MODEL_CLASS),
        "args": (),
        "kwargs": _pickled_kwargs(kwargs, fraction_form),
        "state": StateDict(records),
        "training_args": {"dset": {"segment": 10, "shift": 1, "samplerate": 44100},
                          "optim": {"lr": 3e-4, "epochs": 360}, "seed": 42,
                          "model": "htdemucs", "htdemucs": {"t_dropout": 0.02}},
        "metrics": ({"loss": 0.125, "nsdr": 8.5}, None),
    }


def make_package(path, config, seed, segment=None, fraction_form="str", sources=None):
    """Writes the package of configuration `config` with random weights drawn
    from `seed` (segment in seconds, a Fraction, and sources, a list of
    names, overriding the configuration's) to `path`, atomically. Returns its
    kwargs."""
    kwargs = config_kwargs(config, sources)
    if segment is not None:
        kwargs["segment"] = Fraction(segment)
    records, storages = records_and_storages(random_state(kwargs, seed))
    write_archive(path, object_pickle(package_object(kwargs, records, fraction_form)),
                  storages, align=True)
    return kwargs


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--config", choices=CONFIGS, required=True)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--segment", type=Fraction, default=None,
                        help="window length in seconds, e.g. 39/5")
    parser.add_argument("--sources", type=lambda text: text.split(","), default=None,
                        help="the sources in output order, separated by commas "
                             "(default drums,bass,other,vocals)")
    args = parser.parse_args(argv)
    try:
        make_package(args.out, args.config, args.seed, args.segment, sources=args.sources)
    except package_layout.LayoutError as e:
        parser.error(str(e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
