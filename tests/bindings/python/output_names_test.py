"""The files the ombrelt command and Python write for a stem list are those
the library names (ombrelt_session_output_paths): one table drives all three."""

from __future__ import annotations

import os
import subprocess

import pytest

import ombrelt
from ombrelt._names import output_paths


def _named_by_library(stems: str, format: str) -> set:
    planned = output_paths(b"music/song.wav", stems, format, b"out")
    return {os.path.basename(entry["path"]) for entry in planned["files"]}


# --stems | --format
CASES = [
    ("vocals", "wav16"),
    ("vocals,instrumental", "flac"),
    ("bass, drums", "wav32f"),
    ("all", "flac24"),
]


@pytest.mark.parametrize("stems, format", CASES)
def test_command_and_python_write_the_files_the_library_names(build_dir, test_models, media_dir, tmp_path, stems, format):
    song = tmp_path / "song.wav"
    song.write_bytes((media_dir / "stereo_44k_2s.wav").read_bytes())
    models = str(test_models("identity"))
    named = _named_by_library(stems, format)
    command = [str(build_dir / "cli" / "ombrelt"), "separate", "-m", models, "-s", stems, "--format", format]
    subprocess.run(command + ["-o", str(tmp_path / "cli"), str(song)], check=True, capture_output=True)
    with ombrelt.Separator(models) as separator:
        result = separator.separate(song, tmp_path / "python", stems=stems, format=format, progress=False)
    assert set(os.listdir(tmp_path / "cli")) == named
    assert set(os.listdir(tmp_path / "python")) == named
    assert {os.path.basename(result[stem]) for stem in ombrelt.OUTPUTS if stem in result} == named
