#!/usr/bin/python3
"""Converts an SCNet checkpoint into a model set the library loads.

    convert_set.py OUT_DIR CHECKPOINT [--int8] [--chunk N] [--allow-reduced]
                   [--sha256 HEX]

CHECKPOINT is a PyTorch file of the network's weights: the bare mapping of
the release files, or the training code's dict with the mapping under
"best_state" and "module." before every key. Its configuration is
recognised from its shapes: scnet or scnet_large (the published ones); the
reduced test configuration only with --allow-reduced; any other is refused.
Every key and shape is checked. The whole file's SHA-256 must be HEX when
--sha256 gives it, and otherwise, for a file under a published file's name,
the published file's.

OUT_DIR receives scnet.onnx, the network for windows of N samples (--chunk,
default 485100, the published window), and manifest.json.

--int8 stores the LSTMs and the dual-path linear layers as 8-bit weights.
The float and the 8-bit network are first evaluated in NumPy on one second
of a generated song (the whole window when it is shorter); one line per
source on stdout says how closely the 8-bit stems follow the float ones, and
a source below the floor (30 dB) refuses the set, leaving nothing.

Everything is written under temporary names and renamed at the end, the
manifest last, so a directory with a manifest holds a whole set; a failure or
an interruption leaves nothing under a final name. A failure ends in one
line on stderr, "convert_set.py: <checkpoint>: <reason>", and exit status 1.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..")]

import layout  # noqa: E402
from checkpoint import CheckpointError, CheckpointRefused, read_checkpoint  # noqa: E402
from model_set import output as set_output  # noqa: E402
from model_set.output import Failure, Output  # noqa: E402
from network_graph import build_model  # noqa: E402

PROG = "convert_set.py"
MODEL = "scnet.onnx"
MANIFEST_VERSION = 1


def load(path, allow_reduced, sha256):
    try:
        return read_checkpoint(path, allow_reduced, sha256)
    except CheckpointError as e:
        where = f"{path}: {e.key}" if e.key else path
        raise Failure(where, e) from None
    except CheckpointRefused as e:
        raise Failure(path, e) from None
    except OSError as e:
        raise Failure(path, f"cannot read ({e.strerror or e})") from None


def int8_model(config, state, chunk, path, report):
    """The 8-bit model, its agreement with the float one reported per source
    through report(); Failure below the floor."""
    from agreement import per_source
    from graph_eval.agreement import acceptable, refusal, report_line

    for source, db in per_source(config, state, chunk):
        if not acceptable(db):
            raise Failure(path, refusal(f"{config.name} {source}", db))
        report(report_line(f"{config.name} {source}", db))
    return build_model(config, state, chunk, int8=True, producer=PROG)


def convert_set(out_dir, checkpoint, int8=False, chunk=layout.PUBLISHED_CHUNK,
                allow_reduced=False, report=print, sha256=None):
    """Converts `checkpoint` into the model set `out_dir`; returns the
    manifest."""
    if chunk < 1:
        raise Failure(checkpoint, f"--chunk {chunk}: a window needs at least one sample")
    output = Output(out_dir)
    try:
        output.open()
        config, state, digest = load(checkpoint, allow_reduced, sha256)
        if int8:
            model = int8_model(config, state, chunk, checkpoint, report)
        else:
            model = build_model(config, state, chunk, producer=PROG)
        del state
        output.write(MODEL, model.SerializeToString())
        del model
        manifest = {
            "family": "scnet", "version": MANIFEST_VERSION, "samplerate": layout.SAMPLE_RATE,
            "config": config.name, "chunk": chunk, "sources": list(layout.SOURCES),
            "model": MODEL, "weights": "int8" if int8 else "float32",
            "checkpoint_sha256": digest}
        output.write_manifest(manifest)
        output.commit()
        return manifest
    finally:
        output.close()


def sha256_hex(text):
    if not re.fullmatch(r"[0-9a-fA-F]{64}", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not 64 hexadecimal digits")
    return text.lower()


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("checkpoint")
    parser.add_argument("--int8", action="store_true",
                        help="8-bit LSTMs and linear layers, after an agreement check")
    parser.add_argument("--chunk", type=int, default=layout.PUBLISHED_CHUNK,
                        help="samples of one model window (default %(default)s)")
    parser.add_argument("--allow-reduced", action="store_true",
                        help="accept the reduced test configuration")
    parser.add_argument("--sha256", metavar="HEX", type=sha256_hex,
                        help="the checkpoint's SHA-256, checked instead of the published "
                             "one its name would select")
    args = parser.parse_args(argv)
    return set_output.run(PROG, args.out_dir, lambda: convert_set(
        args.out_dir, args.checkpoint, args.int8, args.chunk, args.allow_reduced,
        lambda line: print(line, flush=True), args.sha256))


if __name__ == "__main__":
    sys.exit(main())
