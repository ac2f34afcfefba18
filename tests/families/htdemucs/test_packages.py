"""Damaged, foreign and hostile packages through convert_set.py: each ends in
its one-line message and exit status 1, runs nothing and leaves nothing
under a final name. Sound packages that store their contents in unusual
ways read as the plain package of the same values. Every package is written
here, from random weights of the reduced configuration."""
import hashlib
import os
import pickle
import re
import shutil

import numpy as np
import pytest

from converter_support import convert, write_package
from checkpoint_writer import Call
from damaged_archives import EVAL, MARKER, REDUCE, TOUCH, cut, flip_byte, raw, zip_entries
from package import read_package

@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = tmp_path_factory.mktemp("plain") / "plain.th"
    write_package(path)
    return str(path)


def package(**edits):
    return lambda path, _plain: write_package(path, **edits)


def put(key, value):
    return lambda d: d.__setitem__(key, value)


def into(outer, key, value):
    return lambda d: d[outer].__setitem__(key, value)


def drop(key):
    return lambda d: d.pop(key)


def record(records, key):
    return next(r for r in records if r.name == key)


def shorten_storage(key, elements):
    def store(records, storages):
        r = record(records, key)
        storages[r.key] = storages[r.key][:2 * elements]
    return store


def double_storage(key):
    def store(records, storages):
        r = record(records, key)
        values = np.frombuffer(storages[r.key], "<f2").astype("<f8")
        storages[r.key], r.storage_class = values.tobytes(), "DoubleStorage"
    return store


CONV = "encoder.1.conv.weight"
CASES = [
    # name, how the file is made, the message after "convert_set.py: bad.th: "
    ("empty", raw(b""), "empty file"),
    ("text", raw(b"not a package at all\n"), "not a zip archive"),
    ("zip_cut_in_half", cut(lambda n: n // 2), r"truncated or corrupt zip archive \(.*\)"),
    ("zip_cut_in_directory", cut(lambda n: n - 10), r"truncated or corrupt zip archive \(.*\)"),
    ("zip_flipped_byte", flip_byte("archive/data/4"),
     r"corrupt zip entry archive/data/4 \(.*CRC.*\)"),
    ("zip_without_data_pkl",
     zip_entries(lambda name, data: None if name.endswith("data.pkl") else data),
     "zip archive without data.pkl"),
    ("zip_without_a_storage",
     zip_entries(lambda name, data: None if name.endswith("/data/7") else data),
     "storage 7 is missing from the archive"),
    ("pickle_of_a_list",
     zip_entries(lambda name, data: pickle.dumps([1], protocol=2)
                 if name.endswith("data.pkl") else data),
     r"not a package \(a pickled list\)"),
    ("no_state", package(edit_object=drop("state")), r"not a package \(no state\)"),
    ("missing_key", package(edit_state=drop(CONV)), f"state: {CONV}: missing"),
    ("extra_key", package(edit_state=put("encoder.9.conv.weight", np.zeros(3, np.float16))),
     "state: unexpected key 'encoder.9.conv.weight'"),
    ("misshapen_key", package(edit_state=put(CONV, np.zeros((32, 16, 8), np.float16))),
     rf"state: {CONV}: shape \[32, 16, 8\], expected \[32, 16, 8, 1\]"),
    ("state_value_not_a_tensor", package(edit_object=put("state", {CONV: 1.5})),
     f"state: {CONV}: a float, not a tensor"),
    ("storage_shorter_than_tensor", package(store=shorten_storage(CONV, 100)),
     rf"state: {CONV}: storage \d+ holds 100 elements, the file claims 4096"),
    ("double_storage", package(store=double_storage(CONV)),
     "forbidden global torch.DoubleStorage"),
    ("os_system_in_kwargs", package(edit_kwargs=put("t_dropout", TOUCH)),
     "forbidden global os.system"),
    ("eval_in_training_args", package(edit_object=into("training_args", "seed", EVAL)),
     "forbidden global builtins.eval"),
    ("reduce_in_metrics", package(edit_object=put("metrics", (REDUCE, None))),
     "forbidden global posix.system"),
    ("model_class_called",
     package(edit_object=put("klass", Call("demucs.htdemucs", "HTDemucs", ()))),
     "the pickle calls the model class"),
    ("another_class", package(edit_object=put("klass", Call("demucs.hdemucs", "HDemucs", ()))),
     "forbidden global demucs.hdemucs.HDemucs"),
    ("fraction_of_a_name", package(edit_object=into("kwargs", "segment",
                                                    Call("fractions", "Fraction", ("os.system",)))),
     r"Fraction of \('os.system',\)"),
    ("dconv_only_in_encoders", package(edit_kwargs=put("dconv_mode", 1)),
     "kwargs dconv_mode is 1, only 3 is supported"),
    ("cross_attention_first", package(edit_kwargs=put("t_cross_first", True)),
     "kwargs t_cross_first is True, only False is supported"),
    ("norms_in_the_layers", package(edit_kwargs=put("norm_starts", 2)),
     "kwargs norm_starts is 2, expected an integer >= depth 4"),
    ("merged_layer", package(edit_kwargs=lambda k: k.update(depth=5, norm_starts=5)),
     "kwargs depth 5 leaves 8 frequency rows at level 4, merged layers are not supported"),
    ("band_split", package(edit_kwargs=put("multi_freqs", [0.25])),
     r"kwargs multi_freqs is \[0.25\], only \[\] is supported"),
    # Any names the library can give its stems by, as many as a set may have.
    ("no_sources", package(edit_kwargs=put("sources", [])),
     r"kwargs sources is \[\], expected a list of 1 to 16 names"),
    ("sources_not_a_list", package(edit_kwargs=put("sources", "drums")),
     "kwargs sources is 'drums', expected a list of 1 to 16 names"),
    ("seventeen_sources", package(edit_kwargs=put("sources", [f"s{i}" for i in range(17)])),
     "kwargs sources names 17 sources, at most 16 are supported"),
    ("source_in_capitals", package(edit_kwargs=put("sources", ["drums", "Piano"])),
     "kwargs sources has 'Piano', expected a name of 1 to 31 lower-case letters, digits or '_'"),
    ("source_name_of_32", package(edit_kwargs=put("sources", ["drums", "p" * 32])),
     "kwargs sources has 'p{32}', expected a name of 1 to 31 lower-case letters, digits or '_'"),
    ("source_named_empty", package(edit_kwargs=put("sources", ["drums", ""])),
     "kwargs sources has '', expected a name of 1 to 31 lower-case letters, digits or '_'"),
    ("source_with_a_path", package(edit_kwargs=put("sources", ["../vocals"])),
     r"kwargs sources has '\.\./vocals', expected a name of 1 to 31 .*"),
    ("source_not_a_string", package(edit_kwargs=put("sources", ["drums", 3])),
     "kwargs sources has 3, expected a name of 1 to 31 lower-case letters, digits or '_'"),
    ("source_twice", package(edit_kwargs=put("sources", ["drums", "bass", "drums", "vocals"])),
     "kwargs sources names 'drums' twice"),
]


@pytest.mark.parametrize("name,make,message", CASES, ids=[c[0] for c in CASES])
def test_bad_package_fails_cleanly(tmp_path, plain, name, make, message):
    make(tmp_path / "bad.th", plain)
    result = convert("out", "bad.th", cwd=tmp_path)
    assert result.returncode == 1, result.stderr
    assert re.fullmatch(f"convert_set.py: bad.th: {message}\n", result.stderr), result.stderr
    assert result.stdout == ""
    assert sorted(os.listdir(tmp_path)) == ["bad.th"]  # no marker, no output folder


def test_wrong_checksum_in_the_name(tmp_path, plain):
    digest = hashlib.sha256(open(plain, "rb").read()).hexdigest()
    wrong = "0" * 8 if not digest.startswith("0" * 8) else "1" * 8
    for name, ok in ((f"955717e8-{digest[:8]}.th", True), (f"955717e8-{wrong}.th", False)):
        shutil.copy(plain, tmp_path / name)
        result = convert("out", name, cwd=tmp_path)
        if ok:
            assert result.returncode == 0, result.stderr
        else:
            assert result.returncode == 1
            assert result.stderr == (f"convert_set.py: {name}: checksum {digest[:8]} does not "
                                     f"match the name's {wrong}\n")
    assert sorted(os.listdir(tmp_path / "out")) == ["955717e8.onnx", "manifest.json"]


@pytest.mark.parametrize("payload", [TOUCH, EVAL, REDUCE], ids=["os", "eval", "reduce"])
def test_hostile_pickles_are_armed(tmp_path, monkeypatch, payload):
    # Loaded by plain pickle they do create the marker, so its absence above
    # means the reader refused them, not that they were harmless.
    from checkpoint_writer import object_pickle
    monkeypatch.chdir(tmp_path)
    pickle.loads(object_pickle({"metrics": payload}))
    assert (tmp_path / MARKER).exists()


def restored(key, values, stride, offset=0, kind="HalfStorage", dtype="<f2"):
    """Tensor `key` read with `stride` and `offset` from a storage of
    `kind` that holds values(array) alone."""
    def store(records, storages):
        r = record(records, key)
        array = np.frombuffer(storages[r.key], "<f2").reshape(r.size)
        stored = np.ascontiguousarray(values(array), dtype)
        storages[r.key] = stored.tobytes()
        r.storage_class, r.numel, r.offset, r.stride = kind, stored.size, offset, stride
    return store


def with_metadata(records, _storages):
    for r in records:
        r.metadata = True


LINEAR = "crosstransformer.layers.0.linear1.weight"  # (128, 32)
ACCEPTED = [
    # name, how the same values are stored
    ("fraction_of_two_ints", dict(fraction_form="ints")),
    ("rebuilt_from_seven_arguments", dict(store=with_metadata)),
    ("transposed", dict(store=restored(LINEAR, lambda a: a.T, (1, 128)))),
    ("offset_into_storage",
     dict(store=restored("encoder.0.conv.bias",
                         lambda a: np.concatenate([np.full(3, np.nan, "<f2"), a]), (1,), 3))),
    ("float_storage", dict(store=restored(CONV, lambda a: a, (128, 8, 1, 1),
                                          kind="FloatStorage", dtype="<f4"))),
]


@pytest.mark.parametrize("name,edits", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_unusual_package_reads_like_the_plain_one(tmp_path, plain, name, edits):
    write_package(tmp_path / "unusual.th", **edits)
    kwargs, state = read_package(plain)
    kwargs2, state2 = read_package(str(tmp_path / "unusual.th"))
    assert kwargs2 == kwargs and type(kwargs2["segment"]) is type(kwargs["segment"])
    assert list(state2) == list(state)
    for key, value in state.items():
        assert state2[key].dtype == np.float32 and np.array_equal(state2[key], value), key


def test_float16_widens_exactly(tmp_path):
    # Every finite float16 once: the widened values are the same numbers.
    every = np.arange(1 << 16, dtype=np.uint16).view(np.float16)
    every = every[np.isfinite(every)][:4096].reshape(128, 32)
    write_package(tmp_path / "p.th", edit_state=put(LINEAR, every))
    _kwargs, state = read_package(str(tmp_path / "p.th"))
    assert np.array_equal(state[LINEAR], every.astype(np.float64))
