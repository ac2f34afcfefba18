"""What the package puts on the console: progress bars only where someone
watches, FFmpeg's own lines only when asked for, and errors under the names
users catch."""

import os
import pty
import random
import subprocess
import sys
import traceback

import pytest

import ombrelt

BARS = """
import sys, ombrelt
from ombrelt.batch._bar import FileBar
progress = {"none": None, "true": True, "false": False}[sys.argv[3]]
with ombrelt.Separator(sys.argv[2]) as separator:
    separator.separate(sys.argv[1], "out", stems="vocals", progress=progress)
bar = FileBar(progress, total=2, initial=0)
bar.advance("done")
bar.advance("done")
bar.close()
"""


def run_with_stderr(args, stderr_to_terminal, cwd):
    """Runs Python with args; its stderr a pipe or a terminal (a pty)."""
    if not stderr_to_terminal:
        done = subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True)
        return done.returncode, done.stderr
    main, secondary = pty.openpty()
    try:
        process = subprocess.Popen(
            [sys.executable, *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=secondary
        )
        os.close(secondary)
        chunks = []
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal is gone with the child
                break
            if not chunk:
                break
            chunks.append(chunk)
        return process.wait(), b"".join(chunks).decode(errors="replace")
    finally:
        os.close(main)


@pytest.mark.parametrize(
    "progress, terminal, drawn",
    [
        ("none", True, True),
        ("none", False, False),  # a pipe or a log: no bar
        ("true", False, True),  # asked for, wherever it goes
        ("false", True, False),
    ],
)
def test_bars_only_where_someone_watches(test_models, media_dir, tmp_path, progress, terminal, drawn):
    pytest.importorskip("tqdm")
    status, stderr = run_with_stderr(
        ["-c", BARS, str(media_dir / "stereo_44k_2s.wav"), str(test_models("identity")), progress],
        terminal,
        tmp_path,
    )
    assert status == 0, stderr
    for description in ("stereo_44k_2s.wav:", "separating:"):  # a call's bar, a batch's bar
        assert (description in stderr) == drawn, stderr


LOG = """
import sys, ombrelt
if len(sys.argv) > 3:
    ombrelt.set_log_level(int(sys.argv[3]))
with ombrelt.Separator(sys.argv[2]) as separator:
    separator.separate(sys.argv[1], "out", stems="vocals", progress=False)
"""


@pytest.mark.parametrize("level, shown", [(None, False), (3, True)])
def test_ffmpeg_lines_only_when_asked_for(test_models, media_dir, tmp_path, level, shown):
    # Garbage in the middle of an MP3: the decoder complains and goes on.
    data = bytearray((media_dir / "mono_48k_2s.mp3").read_bytes())
    rng = random.Random(3)
    for i in range(len(data) // 3, len(data) // 3 + 600):
        data[i] = rng.randrange(256)
    damaged = tmp_path / "damaged.mp3"
    damaged.write_bytes(data)
    args = [sys.executable, "-c", LOG, str(damaged), str(test_models("identity"))]
    done = subprocess.run(args + ([] if level is None else [str(level)]), cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert ("[mp3" in done.stderr) == shown, done.stderr


def test_errors_show_under_the_package_name(tmp_path):
    with pytest.raises(ombrelt.Error) as error:
        ombrelt.probe(tmp_path / "missing.wav")
    assert traceback.format_exception_only(error.type, error.value)[-1].startswith("ombrelt.Error: ")
