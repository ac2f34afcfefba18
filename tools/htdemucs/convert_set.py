#!/usr/bin/python3
"""Converts published htdemucs packages into a model set the library loads.

    convert_set.py OUT_DIR PACKAGE.th [PACKAGE.th ...] [--weights identity|ones] [--int8]

Each package becomes OUT_DIR/<SIG>.onnx, SIG being the part of its file name
before the first '-' (the whole stem when there is none). A name of the form
<SIG>-<CHK>.th, 8 hexadecimal digits each, carries the first digits of the
file's SHA-256, which must match. Then OUT_DIR/manifest.json names the
members, their common window and sources (the packages' own, in their
order: four for htdemucs, six for htdemucs_6s), and each member's weight per
source: "ones" (the default for a single package) averages all members on
every source; "identity" (for as many packages as sources) takes source s
from member s alone, as the fine-tuned bag does.

--int8 stores the transformer's linear layers and attention projections as
8-bit weights (int8.py). Each such member is first evaluated in NumPy, float
and 8-bit, on a generated song of one window; one line per source on stdout
says how closely the 8-bit stems follow the float ones, and a source below
the floor (30 dB) refuses the whole set, leaving nothing.

Everything is written under temporary names and renamed at the end, the
manifest last, so a directory with a manifest holds a whole set; a failure or
an interruption leaves nothing under a final name. A failure ends in one
line on stderr, "convert_set.py: <package>: <reason>", and exit status 1.
"""
import argparse
import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive"), os.path.join(HERE, "..")]

import package_layout  # noqa: E402
from model_set import output as set_output  # noqa: E402
from model_set.output import Failure, Output  # noqa: E402
from graph import build_model  # noqa: E402
from package import PackageError, read_package  # noqa: E402

PROG = "convert_set.py"
MANIFEST_VERSION = 1
CHECKED_NAME = re.compile(r"([0-9a-f]{8})-([0-9a-f]{8})\.th")


def signature(path):
    name = os.path.basename(path)
    stem = os.path.splitext(name)[0]
    return stem.split("-", 1)[0]


def sha256_prefix(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()[:8]


def load_member(path):
    """(kwargs, state, network) of the package at `path`, its checksum
    checked when its name carries one."""
    try:
        checked = CHECKED_NAME.fullmatch(os.path.basename(path))
        if checked and sha256_prefix(path) != checked.group(2):
            raise Failure(path, f"checksum {sha256_prefix(path)} does not match the name's "
                          f"{checked.group(2)}")
        kwargs, state = read_package(path)
    except PackageError as e:
        raise Failure(path, e) from None
    except OSError as e:
        raise Failure(path, f"cannot read ({e.strerror or e})") from None
    return kwargs, state, package_layout.network_of(kwargs)


def bag_weights(kind, members, sources):
    if kind == "ones":
        return [[1.0] * len(sources) for _ in members]
    if len(members) != len(sources):
        raise Failure(members[0], f"identity weights need {len(sources)} packages, "
                      f"one per source, not {len(members)}")
    return [[1.0 if s == m else 0.0 for s in range(len(sources))] for m in range(len(members))]


def int8_member(net, state, sig, path, report):
    """The 8-bit model of one package, its agreement with the float model
    reported line by line through report(); Failure below the floor."""
    import copy

    import int8
    from agreement import per_stem
    from graph_eval.agreement import acceptable, refusal, report_line

    float_model = build_model(net, state, graph_name=sig, producer=PROG, keys_by_tokens=True)
    model = copy.deepcopy(float_model)
    int8.quantize_model(model)
    for source, db in per_stem(float_model, model, net.segment, net.sources):
        if not acceptable(db):
            raise Failure(path, refusal(f"{sig} {source}", db))
        report(report_line(f"{sig} {source}", db))
    return model


def convert_set(out_dir, packages, weights=None, int8=False, report=print):
    """Converts `packages` into the model set `out_dir` (8-bit weights when
    int8); returns the manifest."""
    if weights is None:
        if len(packages) > 1:
            raise Failure(packages[0], "several packages need --weights identity or ones")
        weights = "ones"
    signatures = [signature(p) for p in packages]
    for i, sig in enumerate(signatures):
        if sig in signatures[:i]:
            raise Failure(packages[i], f"a second package of signature {sig}")
    output = Output(out_dir)
    try:
        output.open()
        entries, first = [], None
        for path, sig in zip(packages, signatures):
            kwargs, state, net = load_member(path)
            if first is None:
                first = net
            elif (net.segment, net.sources) != (first.segment, first.sources):
                raise Failure(path, f"window {net.segment} and sources {list(net.sources)} "
                              f"differ from the first package's {first.segment} and "
                              f"{list(first.sources)}")
            if int8:
                model = int8_member(net, state, sig, path, report)
            else:
                model = build_model(net, state, graph_name=sig, producer=PROG)
            del state
            output.write(f"{sig}.onnx", model.SerializeToString())
            del model
            entries.append({"file": f"{sig}.onnx", "package": os.path.basename(path)})
        for entry, row in zip(entries, bag_weights(weights, packages, first.sources)):
            entry["weights"] = row
        manifest = {"family": "htdemucs", "version": MANIFEST_VERSION, "samplerate": 44100,
                    "segment": first.segment, "sources": list(first.sources), "models": entries}
        output.write_manifest(manifest)
        output.commit()
        return manifest
    finally:
        output.close()


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("packages", nargs="+")
    parser.add_argument("--weights", choices=("identity", "ones"))
    parser.add_argument("--int8", action="store_true")
    args = parser.parse_args(argv)
    return set_output.run(PROG, args.out_dir, lambda: convert_set(
        args.out_dir, args.packages, args.weights, args.int8,
        lambda line: print(line, flush=True)))


if __name__ == "__main__":
    sys.exit(main())
