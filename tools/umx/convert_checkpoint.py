#!/usr/bin/python3
"""Converts one published stem-model checkpoint to the library's ONNX model.

    convert_checkpoint.py [--int8] CHECKPOINT OUTPUT.onnx

CHECKPOINT is a PyTorch state dict in the legacy or the zip serialization;
the hidden size comes from its shapes. Every key of the network must be there
with its shape, but for the batch-norm counters, which inference never reads;
other keys are passed over. The model is written under a temporary name
beside OUTPUT and renamed at the end, so OUTPUT appears whole or not at all.
Any fault ends in one line on stderr and exit status 1, with nothing left
behind.

With --int8 the LSTM and the linear layers after it hold 8-bit weights
(tools/umx/stem_graph.py). Both models, float and 8-bit, are then run in
NumPy (tools/graph_eval) on blocks of the generated demo song, and the one
line "<model>: int8 agrees with float to N dB" goes to stdout; below the
30 dB floor the conversion is refused and nothing is written.
"""
import os
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "torch_archive"), os.path.join(HERE, "..")]

import layout  # noqa: E402
from checkpoint_reader import CheckpointError, read_tensors  # noqa: E402
from stem_graph import INPUT, INT8_LAYERS, OUTPUT, build_stem_model  # noqa: E402
from graph_eval import agreement, evaluate, song  # noqa: E402

PROG = "convert_checkpoint"


class Failure(Exception):
    pass


def fail(path, key, message):
    raise Failure(f"{path}: {key}: {message}" if key else f"{path}: {message}")


def fail_layout(path, error):
    fail(path, error.key, str(error).split(": ", 1)[1])


def load_weights(path):
    """The network's tensors in `path` as arrays. Their shapes are checked
    before any is copied out: a tensor's shape is the file's claim, and an
    expanded view claims any size over a few stored bytes."""
    try:
        tensors = read_tensors(path)
        keys = layout.expected_shapes(layout.hidden_size(tensors))
    except CheckpointError as e:
        fail(path, e.key, str(e))
    except layout.LayoutError as e:
        fail_layout(path, e)
    except OSError as e:
        fail(path, None, f"cannot read ({e.strerror or e})")
    return {key: tensors[key].array() for key in keys if key in tensors}


def build(path, weights, int8=()):
    try:
        return build_stem_model(weights, graph_name=os.path.basename(path), producer=PROG,
                                int8=int8)
    except layout.LayoutError as e:
        fail_layout(path, e)


def int8_agreement(float_model, int8_model, blocks=3):
    """SNR in dB of the 8-bit model's estimate against the float model's, both
    computed in NumPy on `blocks` blocks of the demo song's magnitudes."""
    x = {INPUT: song.demo_magnitudes(blocks)}
    return agreement.snr_db(evaluate.run(float_model, x)[OUTPUT],
                            evaluate.run(int8_model, x)[OUTPUT])


def model_name(output):
    name = os.path.basename(output)
    return name[:-len(".onnx")] if name.endswith(".onnx") else name


def save_atomically(model, output):
    directory = os.path.dirname(os.path.abspath(output))
    try:
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(output)}.",
                                   suffix=".part")
    except OSError as e:
        fail(output, None, f"cannot write ({e.strerror or e})")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(model.SerializeToString())
        # mkstemp makes the file private; the model is an ordinary file.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, output)
    except OSError as e:
        fail(output, None, f"cannot write ({e.strerror or e})")
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def convert(checkpoint, output, int8=False, report=None):
    """Writes the model of `checkpoint` to `output`; with int8 the 8-bit one,
    once its agreement with the float one is found above the floor, and then
    passes the agreement line to report(line). Returns (model, dB or None)."""
    weights = load_weights(checkpoint)
    model = build(checkpoint, weights)
    db = None
    if int8:
        quantized = build(checkpoint, weights, INT8_LAYERS)
        db = int8_agreement(model, quantized)
        if not agreement.acceptable(db):
            raise Failure(agreement.refusal(checkpoint, db))
        model = quantized
    save_atomically(model, output)
    if db is not None and report:
        report(agreement.report_line(model_name(output), db))
    return model, db


def _stop(signum, _frame):
    # Unwinds through the clean-up of the temporary file.
    raise SystemExit(128 + signum)


def main(argv):
    args = argv[1:]
    int8 = "--int8" in args[:1]
    if int8:
        args = args[1:]
    if len(args) != 2:
        print(f"usage: {PROG}.py [--int8] CHECKPOINT OUTPUT.onnx", file=sys.stderr)
        return 2
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, _stop)
    try:
        convert(args[0], args[1], int8, report=lambda line: print(line, flush=True))
    except Failure as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
