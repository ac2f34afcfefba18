"""The runtime records nothing about whoever uses the package: with HOME an
empty folder, or one that cannot be made (its parent is a file), a
Separator that separates and mutes leaves HOME and the current folder empty
and prints nothing on stderr. Each run is a fresh interpreter, as the
runtime looks at HOME only when it first starts in a process."""

import os
import shutil
import subprocess
import sys

import pytest

# The identity set's instrumental mix, three times the song, is clipped in
# its 16-bit file: the library says so, which is no trace of the runtime.
RUN = """
import sys
import warnings
import ombrelt
warnings.simplefilter("ignore", ombrelt.OutputWarning)
models, song, out = sys.argv[1:]
with ombrelt.Separator(models) as separator:
    separator.separate(song, out)
    separator.mute(song, out + "/karaoke.wav")
"""


@pytest.mark.parametrize("home", ["home", "file/home"])
def test_home_and_current_folder_stay_empty(tmp_path, home, test_models, media_dir, library_dir):
    cwd, out = tmp_path / "cwd", tmp_path / "out"
    cwd.mkdir()
    (tmp_path / "home").mkdir()
    (tmp_path / "file").touch()
    song = tmp_path / "song.wav"
    shutil.copy(media_dir / "stereo_44k_2s.wav", song)
    env = dict(os.environ, HOME=str(tmp_path / home), OMBRELT_LIBRARY=str(library_dir))
    run = subprocess.run(
        [sys.executable, "-B", "-c", RUN, str(test_models("identity")), str(song), str(out)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert list(cwd.iterdir()) == []
    assert list((tmp_path / "home").iterdir()) == []
    assert (tmp_path / "file").stat().st_size == 0
    assert (out / "karaoke.wav").is_file()
