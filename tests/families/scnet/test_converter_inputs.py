"""Damaged, foreign, hostile and mismatched checkpoints through
convert_set.py: each ends in its one-line message and exit status 1, runs
nothing and leaves nothing. Sound checkpoints stored in the other ways the
network's weights are saved convert to the very same set. Every checkpoint
is written here, from random weights of the reduced configuration."""
import hashlib
import os
import pickle
import re
import zipfile
from dataclasses import replace

import numpy as np
import pytest

from scnet_converter_support import REDUCED, convert, write_checkpoint
from checkpoint_writer import Call, StateDict
from damaged_archives import EVAL, REDUCE, TOUCH, cut, flip_byte, raw, zip_entries
import layout

LSTM = "separation_net.dp_modules.1.lstm_layers.0.weight_ih_l0"  # (128, 32)
CONV = "encoder.0.SDlayer.convs.1.weight"  # (8, 4, 4, 1)
NORM = "separation_net.dp_modules.5.norm_layers.1.bias"

@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = tmp_path_factory.mktemp("plain") / "plain.ckpt"
    write_checkpoint(path)
    return str(path)


def checkpoint(**edits):
    return lambda path, _plain: write_checkpoint(path, **edits)


def put(key, value):
    return lambda d: d.__setitem__(key, value)


def drop(key):
    return lambda d: d.pop(key)


def beside(key, value):
    """The training wrapper with `key` added to it."""
    def edit(obj):
        obj[key] = value
        return obj
    return edit


def replaced(value):
    return lambda _obj: value


def record(records, key):
    return next(r for r in records if r.name.endswith(key))


def shorten_storage(key, elements):
    def store(records, storages):
        r = record(records, key)
        storages[r.key] = storages[r.key][:4 * elements]
    return store


def storage_of(key, kind, dtype):
    def store(records, storages):
        r = record(records, key)
        values = np.frombuffer(storages[r.key], "<f4").astype(dtype)
        storages[r.key], r.storage_class = values.tobytes(), kind
    return store


def widths(dims):
    """A state of the network at other channel widths."""
    def make(path, _plain):
        write_checkpoint(path, config=replace(REDUCED, name="other", dims=dims))
    return make


def nan_at(key):
    def edit(state):
        state[key].flat[3] = np.nan
    return edit


ALLOW = ["--allow-reduced"]  # the checkpoints are of the test configuration
PUBLISHED_SMALL = layout.PUBLISHED_FILES["scnet_checkpoint_musdb18.ckpt"][0]
CASES = [
    # name, file name, how the file is made, extra options, the message after
    # "convert_set.py: <file name>: "
    ("empty", "bad.ckpt", raw(b""), ALLOW, "empty file"),
    ("text", "bad.ckpt", raw(b"not a checkpoint at all\n"), ALLOW, r"corrupt magic number \(.*\)"),
    ("zip_cut_in_half", "bad.ckpt", cut(lambda n: n // 2), ALLOW,
     r"truncated or corrupt zip archive \(.*\)"),
    ("zip_cut_in_directory", "bad.ckpt", cut(lambda n: n - 10), ALLOW,
     r"truncated or corrupt zip archive \(.*\)"),
    ("zip_flipped_byte", "bad.ckpt", flip_byte("archive/data/4"), ALLOW,
     r"corrupt zip entry archive/data/4 \(.*CRC.*\)"),
    ("zip_without_data_pkl", "bad.ckpt",
     zip_entries(lambda name, data: None if name.endswith("data.pkl") else data), ALLOW,
     "zip archive without data.pkl"),
    ("zip_without_a_storage", "bad.ckpt",
     zip_entries(lambda name, data: None if name.endswith("/data/7") else data), ALLOW,
     "storage 7 is missing from the archive"),
    ("pickle_of_a_list", "bad.ckpt",
     zip_entries(lambda name, data: pickle.dumps([1], protocol=2)
                 if name.endswith("data.pkl") else data), ALLOW,
     r"not a state dict \(a pickled list\)"),
    ("no_tensors_no_wrapper", "bad.ckpt", checkpoint(edit_object=replaced({"epoch": 3})), ALLOW,
     "no tensors, and none of the wrappers best_state, state, state_dict, model_state_dict"),
    ("wrapped_value_not_a_tensor", "bad.ckpt",
     checkpoint(edit_object=replaced({"best_state": {LSTM: 1.5}})), ALLOW,
     f"{LSTM}: a float, not a tensor"),
    ("os_system_beside_the_weights", "bad.ckpt",
     checkpoint(form="best_state", edit_object=beside("optimizer", TOUCH)), ALLOW,
     "forbidden global os.system"),
    ("eval_beside_the_weights", "bad.ckpt",
     checkpoint(form="best_state", edit_object=beside("epoch", EVAL)), ALLOW,
     "forbidden global builtins.eval"),
    ("reduce_beside_the_weights", "bad.ckpt",
     checkpoint(form="best_state", edit_object=beside("best_nsdr", (REDUCE, None))), ALLOW,
     "forbidden global posix.system"),
    ("model_class_pickled", "bad.ckpt",
     checkpoint(form="best_state", edit_object=beside("model", Call("scnet.SCNet", "SCNet", ()))),
     ALLOW, "forbidden global scnet.SCNet.SCNet"),
    ("double_storage", "bad.ckpt", checkpoint(store=storage_of(CONV, "DoubleStorage", "<f8")),
     ALLOW, "forbidden global torch.DoubleStorage"),
    ("integer_storage", "bad.ckpt", checkpoint(store=storage_of(CONV, "LongStorage", "<i8")),
     ALLOW, "forbidden global torch.LongStorage"),
    ("storage_shorter_than_tensor", "bad.ckpt", checkpoint(store=shorten_storage(LSTM, 100)),
     ALLOW, rf"{LSTM}: storage \d+ holds 100 elements, the file claims 4096"),
    ("missing_key", "bad.ckpt", checkpoint(edit_state=drop(NORM)), ALLOW, f"missing key {NORM}"),
    ("missing_band_conv", "bad.ckpt",
     checkpoint(edit_state=drop("encoder.1.SDlayer.convs.0.weight")), ALLOW,
     "missing key encoder.1.SDlayer.convs.0.weight"),
    ("extra_key", "bad.ckpt",
     checkpoint(edit_state=put("separation_net.dp_modules.6.norm_layers.0.bias",
                               np.zeros(16, np.float32))), ALLOW,
     "unexpected key separation_net.dp_modules.6.norm_layers.0.bias"),
    ("wrong_shape", "bad.ckpt", checkpoint(edit_state=put(LSTM, np.zeros((128, 16), np.float32))),
     ALLOW, rf"{LSTM}: shape \[128, 16\], expected \[128, 32\] \(reduced\)"),
    ("kernel_along_time", "bad.ckpt", checkpoint(edit_state=put(CONV, np.zeros((8, 4, 1, 4),
                                                                              np.float32))),
     ALLOW, rf"{CONV}: shape \[8, 4, 1, 4\], expected \[8, 4, 4, 1\] \(reduced\)"),
    ("not_finite", "bad.ckpt", checkpoint(edit_state=nan_at(LSTM)), ALLOW,
     f"{LSTM}: values that are not finite"),
    ("unknown_widths", "bad.ckpt", widths((4, 16, 32, 64)), ALLOW,
     r"channel widths \[4, 16, 32, 64\] are no known configuration "
     r"\(scnet \[4, 32, 64, 128\], scnet_large \[4, 64, 128, 256\]\)"),
    ("test_widths_unasked", "bad.ckpt", checkpoint(), ["--chunk", "4096"],
     r"channel widths \[4, 8, 12, 16\] are the reduced test configuration, converted only with "
     r"--allow-reduced \(published: .*\)"),
    ("published_name_other_file", "scnet_checkpoint_musdb18.ckpt", checkpoint(),
     ["--allow-reduced"],
     rf"the file differs from the published one \(SHA-256 [0-9a-f]{{64}}, published "
     rf"{PUBLISHED_SMALL}\)"),
    ("published_large_name_other_file", "SCNet-large_starrytong_fixed.ckpt", checkpoint(),
     ["--allow-reduced"],
     r"the file differs from the published one \(SHA-256 [0-9a-f]{64}, published 65900dfa.*\)"),
    ("hash_given_other_file", "bad.ckpt", checkpoint(), ["--allow-reduced", "--sha256", "ab" * 32],
     rf"the file differs from the published one \(SHA-256 [0-9a-f]{{64}}, published {'ab' * 32}\)"),
    ("chunk_of_nothing", "bad.ckpt", checkpoint(), ["--allow-reduced", "--chunk", "0"],
     "--chunk 0: a window needs at least one sample"),
]


@pytest.mark.parametrize("name,file_name,make,options,message", CASES, ids=[c[0] for c in CASES])
def test_bad_checkpoint_fails_cleanly(tmp_path, plain, name, file_name, make, options, message):
    make(tmp_path / file_name, plain)
    result = convert("out", file_name, *options, cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert re.fullmatch(f"convert_set.py: {re.escape(file_name)}: {message}\n",
                        result.stderr), result.stderr
    assert result.stdout == ""
    # No marker (the payloads are shown armed beside the htdemucs table), no
    # output folder.
    assert sorted(os.listdir(tmp_path)) == [file_name]


def with_metadata(records, _storages):
    for r in records:
        r.metadata = True


def float16(records, storages):
    for r in records:
        values = np.frombuffer(storages[r.key], "<f4").astype("<f2")
        storages[r.key], r.storage_class = values.tobytes(), "HalfStorage"


def half_precision(state):
    for key in state:
        state[key] = state[key].astype(np.float16).astype(np.float32)


def transposed(records, storages):
    r = record(records, LSTM)
    values = np.frombuffer(storages[r.key], "<f4").reshape(r.size)
    storages[r.key], r.stride = np.ascontiguousarray(values.T).tobytes(), (1, r.size[0])


def ordered(obj):
    return StateDict(obj.records, ordered=True)


def wrapped(key):
    return lambda obj: {key: obj, "epoch": 7}


ACCEPTED = [
    # name, how the same values are stored, the state they hold
    ("training_wrapper_with_module_prefixes", dict(form="best_state"), None),
    ("ordered_dict", dict(edit_object=ordered), None),
    ("state_dict_wrapper", dict(edit_object=wrapped("state_dict")), None),
    ("model_state_dict_wrapper", dict(edit_object=wrapped("model_state_dict")), None),
    ("rebuilt_from_seven_arguments", dict(store=with_metadata), None),
    ("transposed_storage", dict(store=transposed), None),
    ("float16_storages", dict(store=float16), half_precision),
]


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """{name of the state (None: the plain one): bytes of the plain
    checkpoint's graph}, converted on demand."""
    cache = {}

    def graph(state_edit):
        if state_edit not in cache:
            folder = tmp_path_factory.mktemp("reference")
            write_checkpoint(folder / "plain.ckpt", edit_state=state_edit)
            result = convert(folder / "set", folder / "plain.ckpt", "--allow-reduced",
                             "--chunk", "4096")
            assert result.returncode == 0, result.stderr
            cache[state_edit] = (folder / "set" / "scnet.onnx").read_bytes()
        return cache[state_edit]
    return graph


@pytest.mark.parametrize("name,edits,state_edit", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_other_forms_convert_to_the_same_set(tmp_path, converted, name, edits, state_edit):
    write_checkpoint(tmp_path / "other.ckpt", edit_state=state_edit, **edits)
    result = convert(tmp_path / "set", tmp_path / "other.ckpt", "--allow-reduced",
                     "--chunk", "4096")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert (tmp_path / "set" / "scnet.onnx").read_bytes() == converted(state_edit)


def test_a_published_name_with_its_hash_converts(tmp_path, plain):
    # The hash given on the command line replaces the one the name selects.
    name = tmp_path / "scnet_checkpoint_musdb18.ckpt"
    name.write_bytes(open(plain, "rb").read())
    digest = hashlib.sha256(name.read_bytes()).hexdigest()
    result = convert(tmp_path / "set", name, "--allow-reduced", "--chunk", "4096",
                     "--sha256", digest.upper())
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "set")) == ["manifest.json", "scnet.onnx"]


def test_records_of_newer_torch_versions_are_passed_over(tmp_path, plain, converted):
    # Newer torch versions add a byte-order record and a serialization id.
    with zipfile.ZipFile(plain) as src, zipfile.ZipFile(tmp_path / "newer.ckpt", "w") as dst:
        for name in src.namelist():
            dst.writestr(name, src.read(name))
        dst.writestr("archive/byteorder", b"little")
        dst.writestr("archive/.data/serialization_id", b"1234567890")
    result = convert(tmp_path / "set", tmp_path / "newer.ckpt", "--allow-reduced",
                     "--chunk", "4096")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "set" / "scnet.onnx").read_bytes() == converted(None)
