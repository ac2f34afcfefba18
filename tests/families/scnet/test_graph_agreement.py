"""Converted graphs against the NumPy reference of the network: a random
checkpoint of each configuration through convert_set.py, run in ONNX Runtime
on the reference's spectrogram of music-like audio, within 1e-4 of the
output's peak. The published configurations at their full width and a short
window, so that they stay quick."""
import numpy as np
import pytest

from scnet_support import (kwargs_of, largest_difference, make_set, music_like,  # the path first
                           read_checkpoint, ref, run_graph)

# Float32 rounding through the graph stays near 1e-6 of the peak; a wrong
# layer, band or gate is off by far more.
GOAL = 1e-4

# (configuration, window in samples, items in one call).
CASES = [
    ("reduced", 44100, 2),  # two items: nothing may mix them (norms, LSTM batches)
    ("reduced", 4096, 1),  # a whole number of hops, padded by one more
    ("scnet", 2048, 1),
    ("scnet_large", 2048, 1),
]


@pytest.mark.parametrize("config, chunk, items", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_converted_graph_agrees_with_the_reference(tmp_path, config, chunk, items):
    checkpoint, set_dir = make_set(tmp_path, config, chunk, seed=7)
    kwargs, state = kwargs_of(config), read_checkpoint(checkpoint)
    mixes = [music_like(chunk, seed=item) * (1.0 + item) for item in range(items)]
    spectra = np.stack([ref.cac_spectrogram(m) for m in mixes])
    assert spectra.shape[-1] == ref.frame_count(chunk)
    got = run_graph(set_dir / "scnet.onnx", {"mix": spectra}, tmp_path / "run")["stems"]
    got = got.reshape((items, 16) + spectra.shape[2:])
    for item, spectrum in enumerate(spectra):
        difference = largest_difference(got[item], ref.network(kwargs, state, spectrum))
        print(f"\n{config}, item {item}: largest difference / peak {difference:.2e}")
        assert difference <= GOAL
