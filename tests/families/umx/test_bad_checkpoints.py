"""Damaged, foreign and hostile checkpoints through the converter: each one
ends in its one-line message and exit status 1, runs nothing and leaves no
model or temporary file behind. Sound files that store their tensors in
unusual ways convert to the model of the plain file of the same values.
Every variant is made from the fixtures."""

import io
import os
import pickle
import pickletools
import re
import struct
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import layout
from checkpoint_reader import read_state_dict
from checkpoint_writer import TensorRecord, records_and_storages, state_dict_pickle, write_zip
from conftest import CONVERTER, LEGACY, ZIP
from convert_checkpoint import convert

MARKER = "ran.txt"  # what the hostile pickles would create in the working directory


def fixture_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def legacy_pickle_ends():
    """Offsets where the five pickles of the legacy fixture end: magic,
    protocol, system info, state dict, storage keys."""
    f = io.BytesIO(fixture_bytes(LEGACY))
    ends = []
    for _ in range(5):
        for _op in pickletools.genops(f):
            pass
        ends.append(f.tell())
    return ends


def legacy_cut(part, delta):
    def make(path):
        data = fixture_bytes(LEGACY)
        end = len(data) if part == "end" else ([0] + legacy_pickle_ends())[part]
        with open(path, "wb") as f:
            f.write(data[:end + delta])
    return make


def legacy_with_pickle(index, replacement):
    """The legacy fixture with its pickle number `index` replaced."""
    def make(path):
        data = fixture_bytes(LEGACY)
        bounds = [0] + legacy_pickle_ends()
        with open(path, "wb") as f:
            f.write(data[:bounds[index]] + replacement + data[bounds[index + 1]:])
    return make


def legacy_first_count(change):
    def make(path):
        data = bytearray(fixture_bytes(LEGACY))
        at = legacy_pickle_ends()[4]
        (count,) = struct.unpack_from("<q", data, at)
        struct.pack_into("<q", data, at, change(count))
        with open(path, "wb") as f:
            f.write(data)
    return make


def raw(content):
    def make(path):
        with open(path, "wb") as f:
            f.write(content)
    return make


def zip_cut(length):
    return lambda path: raw(fixture_bytes(ZIP)[:length(len(fixture_bytes(ZIP)))])(path)


def zip_entries(edit):
    """The zip fixture with its entries passed through edit(name, bytes),
    which returns the new (name, bytes) or None to drop the entry."""
    def make(path):
        with zipfile.ZipFile(ZIP) as src, zipfile.ZipFile(path, "w") as dst:
            for name in src.namelist():
                entry = edit(name, src.read(name))
                if entry is not None:
                    dst.writestr(*entry)
    return make


def zip_flip_byte(path):
    # One byte inside a storage, past the local headers: the CRC no longer holds.
    data = bytearray(fixture_bytes(ZIP))
    with zipfile.ZipFile(ZIP) as z:
        info = z.getinfo("umx_h8_zip/data/4")
    data[info.header_offset + 200] ^= 0x40
    raw(bytes(data))(path)


def zip_with_pickle(pickle_bytes):
    return zip_entries(lambda name, data: (name, pickle_bytes if name.endswith("data.pkl")
                                           else data))


def write(path, arrays, store=None):
    """`arrays` written by our writer, one contiguous storage each, unless
    store(records, storages, arrays) lays them out otherwise."""
    records, storages = records_and_storages(arrays)
    if store:
        store(records, storages, arrays)
    write_zip(path, state_dict_pickle(records), storages, top="vocals")


def rewritten(edit_arrays=None, store=None):
    """The fixture's tensors written again by our writer, after the edits."""
    def make(path):
        arrays = read_state_dict(ZIP)
        if edit_arrays:
            edit_arrays(arrays)
        write(path, arrays, store)
    return make


def global_call(module, name, argument):
    """A pickle that calls module.name(argument) when loaded."""
    return (b"\x80\x02c" + module.encode() + b"\n" + name.encode() + b"\n"
            + pickle.dumps(argument, protocol=2)[2:-1] + b"\x85R.")


class Hostile:
    """Pickles the way an attacker's object would: os.system of a command."""

    def __reduce__(self):
        return (os.system, (f"touch {MARKER}",))


TOUCH = global_call("os", "system", f"touch {MARKER}")
EVAL = global_call("builtins", "eval", f"open({MARKER!r}, 'w')")
REDUCE_TOUCH = pickle.dumps(Hostile(), protocol=2)  # names posix.system here
LOAD_FROM_BYTES = global_call("torch.storage", "_load_from_bytes", b"\x80\x02N.")


def drop(key):
    return lambda arrays: arrays.pop(key)


def replace(key, value):
    return lambda arrays: arrays.__setitem__(key, value)


def record(records, key):
    return next(r for r in records if r.name == key)


def shorten_storage(key, elements):
    def store(records, storages, _arrays):
        r = record(records, key)
        storages[r.key] = storages[r.key][:4 * elements]
    return store


def stored_as(key, values, stride, offset=0, size=None):
    """The tensor `key` read with `stride` and `offset` (and `size`, when it
    claims another) from a storage that holds values(array) alone."""
    def store(records, storages, arrays):
        r = record(records, key)
        stored = np.ascontiguousarray(values(arrays[key]), "<f4")
        storages[r.key] = stored.tobytes()
        r.numel, r.offset, r.stride = stored.size, offset, stride
        r.size = r.size if size is None else size
    return store


def drop_records(condition):
    def store(records, _storages, _arrays):
        records[:] = [r for r in records if not condition(r.name)]
    return store


def expanded_network(hidden):
    """Every tensor of a network of hidden size `hidden` as a view of one
    stored value: a few hundred bytes on disk, whatever the size."""
    def make(path):
        records, storages = [], {}
        for i, (key, shape) in enumerate(layout.expected_shapes(hidden).items()):
            dtype = np.int64 if layout.is_counter(key) else np.float32
            kind = "LongStorage" if layout.is_counter(key) else "FloatStorage"
            records.append(TensorRecord(key, str(i), kind, 1, 0, shape, (0,) * len(shape)))
            storages[str(i)] = np.ones(1, dtype).tobytes()
        write_zip(path, state_dict_pickle(records), storages, top="vocals")
    return make


CASES = [
    # name, how the file is made, the message after "convert_checkpoint: bad.pth: "
    ("empty", raw(b""), "empty file"),
    ("text", raw(b"not a checkpoint at all\n"), r"corrupt magic number \(.*\)"),
    ("onnx_model", raw(b"\x08\x07\x12\x0fconvert_checkpoint"), r"corrupt magic number \(.*\)"),
    ("legacy_cut_in_magic", legacy_cut(1, -3), r"truncated file \(in the magic number\)"),
    ("legacy_cut_after_system_info", legacy_cut(3, 0),
     r"truncated file \(in the state dict pickle\)"),
    ("legacy_cut_in_state_dict", legacy_cut(3, 300),
     r"truncated file \(in the state dict pickle\)"),
    ("legacy_cut_in_key_list", legacy_cut(4, 5), r"truncated file \(in the storage key list\)"),
    ("legacy_cut_in_count", legacy_cut(5, 4), r"truncated file \(before storage \d+\)"),
    ("legacy_cut_in_last_storage", legacy_cut("end", -100),
     r"truncated file \(in storage \d+: \d+ of \d+ bytes\)"),
    ("legacy_wrong_magic", legacy_with_pickle(0, pickle.dumps(12345, protocol=2)),
     r"not a PyTorch checkpoint \(wrong magic number\)"),
    ("legacy_storage_shorter", legacy_first_count(lambda n: n - 1),
     r"storage \d+ holds \d+ elements, the file claims \d+"),
    ("zip_cut_in_first_entry", zip_cut(lambda n: 100),
     r"truncated or corrupt zip archive \(.*\)"),
    ("zip_cut_in_half", zip_cut(lambda n: n // 2), r"truncated or corrupt zip archive \(.*\)"),
    ("zip_cut_in_directory", zip_cut(lambda n: n - 10),
     r"truncated or corrupt zip archive \(.*\)"),
    ("zip_flipped_byte", zip_flip_byte, r"corrupt zip entry umx_h8_zip/data/4 \(.*CRC.*\)"),
    ("zip_without_data_pkl",
     zip_entries(lambda name, data: None if name.endswith("data.pkl") else (name, data)),
     r"zip archive without data.pkl"),
    ("zip_without_a_storage",
     zip_entries(lambda name, data: None if name.endswith("/data/7") else (name, data)),
     r"storage 7 is missing from the archive"),
    ("zip_pickle_of_a_list", zip_with_pickle(pickle.dumps([1, 2], protocol=2)),
     r"not a state dict \(a pickled list\)"),
    ("storage_shorter_than_tensor", rewritten(store=shorten_storage("fc2.weight", 100)),
     r"fc2.weight: storage \d+ holds 100 elements, the file claims 128"),
    ("shape_beyond_stored_bytes",
     rewritten(store=stored_as("lstm.weight_hh_l1", np.ravel, (5, 1), size=(16, 5))),
     r"lstm.weight_hh_l1: shape \[16, 5\] with strides \[5, 1\] reaches element 80, "
     r"its storage holds 64"),
    ("zero_stride_past_storage",
     rewritten(store=stored_as("output_mean", lambda a: a[:1], (0,), offset=1)),
     r"output_mean: shape \[2049\] with strides \[0\] reaches element 2, its storage holds 1"),
    ("expanded_view_of_huge_shape",
     rewritten(store=stored_as("output_mean", lambda a: a[:1], (0,), size=(10**12,))),
     r"output_mean: shape \[1000000000000\], expected \[2049\]"),
    ("expanded_network_of_huge_hidden_size", expanded_network(10**12),
     r"fc1.weight: shape \[1000000000000, 2974\], expected \[H, 2974\] "
     r"with an even H up to 4096"),
    ("wrong_shape", rewritten(replace("lstm.weight_hh_l1", np.zeros((16, 5), np.float32))),
     r"lstm.weight_hh_l1: shape \[16, 5\], expected \[16, 4\]"),
    ("wrong_type", rewritten(replace("fc2.weight", np.zeros((8, 16), np.float64))),
     r"fc2.weight: type float64, expected float32"),
    ("odd_hidden_size", rewritten(replace("fc1.weight", np.zeros((7, 2974), np.float32))),
     r"fc1.weight: shape \[7, 2974\], expected \[H, 2974\] with an even H up to 4096"),
    ("missing_key", rewritten(drop("bn2.running_var")), r"bn2.running_var: missing"),
    ("counter_of_wrong_shape", rewritten(replace("bn3.num_batches_tracked", np.zeros(2, np.int64))),
     r"bn3.num_batches_tracked: shape \[2\], expected \[\]"),
    ("missing_fc1", rewritten(drop("fc1.weight")), r"fc1.weight: missing"),
    ("zip_os_system", zip_with_pickle(TOUCH), r"forbidden global os.system"),
    ("zip_reduce_system", zip_with_pickle(REDUCE_TOUCH), r"forbidden global posix.system"),
    ("zip_builtins_eval", zip_with_pickle(EVAL), r"forbidden global builtins.eval"),
    ("zip_load_from_bytes", zip_with_pickle(LOAD_FROM_BYTES),
     r"forbidden global torch.storage._load_from_bytes"),
    ("legacy_os_system_as_magic", legacy_with_pickle(0, TOUCH), r"forbidden global os.system"),
    ("legacy_eval_as_state_dict", legacy_with_pickle(3, EVAL), r"forbidden global builtins.eval"),
]


@pytest.mark.parametrize("flags", [[], ["--int8"]], ids=["float", "int8"])
@pytest.mark.parametrize("name,make,message", CASES, ids=[c[0] for c in CASES])
def test_bad_checkpoint_fails_cleanly(tmp_path, name, make, message, flags):
    make(str(tmp_path / "bad.pth"))
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    result = subprocess.run([sys.executable, "-B", CONVERTER] + flags
                            + ["bad.pth", "out/umxl_vocals.onnx"],
                            cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert result.returncode == 1, result.stderr
    assert re.fullmatch(f"convert_checkpoint: bad.pth: {message}\n", result.stderr), result.stderr
    assert result.stdout == ""
    assert os.listdir(out_dir) == []
    assert sorted(os.listdir(tmp_path)) == ["bad.pth", "out"]  # no marker, nothing else


def first_everywhere(key, rows=False):
    """The tensor `key` with its first element (or row) repeated."""
    def edit(arrays):
        a = arrays[key]
        arrays[key] = np.broadcast_to(a[:1] if rows else a.flat[0], a.shape).copy()
    return edit


ACCEPTED = [
    # name, the values the file stands for (the fixture's, edited), how it stores them
    ("one_value_expanded", first_everywhere("output_mean"),
     stored_as("output_mean", lambda a: a[:1], (0,))),
    ("one_row_expanded", first_everywhere("fc2.weight", rows=True),
     stored_as("fc2.weight", lambda a: a[0], (0, 1))),
    ("transposed", None, stored_as("fc1.weight", lambda a: a.T, (1, 8))),
    ("offset_into_storage", None,
     stored_as("lstm.bias_ih_l1", lambda a: np.concatenate([np.full(3, np.nan), a]), (1,),
               offset=3)),
    ("without_counters", None, drop_records(layout.is_counter)),
]


@pytest.mark.parametrize("name,edit_arrays,store", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_unusual_checkpoint_converts_like_the_plain_one(tmp_path, name, edit_arrays, store):
    arrays = read_state_dict(ZIP)
    if edit_arrays:
        edit_arrays(arrays)
    models = []
    for kind, layout_of in (("plain", None), ("unusual", store)):
        (tmp_path / kind).mkdir()
        checkpoint = str(tmp_path / kind / "vocals.pth")  # one name: it is the graph's
        write(checkpoint, arrays, layout_of)
        convert(checkpoint, checkpoint + ".onnx")
        with open(checkpoint + ".onnx", "rb") as f:
            models.append(f.read())
    read = read_state_dict(str(tmp_path / "unusual" / "vocals.pth"))
    assert all(layout.is_counter(key) for key in set(arrays) - set(read))
    for key, value in read.items():
        assert value.dtype == arrays[key].dtype and np.array_equal(value, arrays[key]), key
    assert models[0] == models[1]


@pytest.mark.parametrize("payload", [TOUCH, REDUCE_TOUCH, EVAL], ids=["os", "reduce", "eval"])
def test_hostile_pickles_are_armed(tmp_path, payload, monkeypatch):
    # Loaded by plain pickle they do create the marker, so its absence above
    # means the reader refused them, not that they were harmless.
    monkeypatch.chdir(tmp_path)
    pickle.loads(payload)
    assert (tmp_path / MARKER).exists()


def test_conversion_leaves_only_the_model(tmp_path):
    for fixture in (LEGACY, ZIP):
        out = tmp_path / "umxl_drums.onnx"
        result = subprocess.run([sys.executable, "-B", CONVERTER, fixture, str(out)],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0 and result.stderr == "", result.stderr
        assert os.listdir(tmp_path) == ["umxl_drums.onnx"]


@pytest.mark.parametrize("flags", [[], ["--int8"]], ids=["float", "int8"])
def test_unwritable_output_is_one_line(tmp_path, flags):
    result = subprocess.run([sys.executable, "-B", CONVERTER] + flags
                            + [ZIP, "missing/umxl_bass.onnx"],
                            cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert result.stderr == ("convert_checkpoint: missing/umxl_bass.onnx: "
                             "cannot write (No such file or directory)\n")
    assert result.stdout == ""
    assert os.listdir(tmp_path) == []
