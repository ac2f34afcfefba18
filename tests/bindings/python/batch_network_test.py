"""The command ombrelt.batch on its own local cluster: what it listens on
while it runs, and two batches at once."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List, Set

import pytest

pytest.importorskip("distributed")

import ombrelt  # noqa: E402

from batch_fixtures import write_songs  # noqa: E402
from listeners import Listener, listeners_of  # noqa: E402


@pytest.fixture(scope="module")
def identity(test_models: Callable[[str], Path]) -> Path:
    return test_models("identity")


def start_batch(library_dir: Path, models: Path, songs: Path, out: Path, *options: str) -> "subprocess.Popen[str]":
    package = Path(ombrelt.__file__).resolve().parents[1]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(package), os.environ.get("PYTHONPATH", "")]))
    command = [sys.executable, "-m", "ombrelt.batch", str(songs), str(out), "--models", str(models), "-q", *options]
    return subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def watch(batch: "subprocess.Popen[str]", timeout: float = 120.0) -> Set[Listener]:
    """Every socket the batch's processes listened on while it ran."""
    seen: Set[Listener] = set()
    deadline = time.monotonic() + timeout
    while batch.poll() is None and time.monotonic() < deadline:
        seen |= listeners_of(batch.pid)
        time.sleep(0.02)
    return seen


@pytest.mark.parametrize("options", [[], ["--dashboard"]], ids=["no dashboard", "dashboard"])
def test_the_local_cluster_listens_on_loopback_only(
    identity: Path, library_dir: Path, tmp_path: Path, options: List[str]
) -> None:
    songs = tmp_path / "songs"
    write_songs(songs, [f"song{i}.wav" for i in range(4)], seconds=4.0)
    batch = start_batch(library_dir, identity, songs, tmp_path / "out", *options)
    seen = watch(batch)
    stdout, stderr = batch.communicate(timeout=60)

    assert batch.returncode == 0, stderr
    assert seen, "the batch was never seen listening"  # the scheduler at least
    assert {str(address) for address, _ in seen if not address.is_loopback} == set()
    dashboard = re.search(r"dashboard at http://127\.0\.0\.1:(\d+)/status", stderr)
    if options:
        assert dashboard is not None, stderr
        assert int(dashboard.group(1)) in {port for _, port in seen}
    else:
        assert dashboard is None and "dashboard" not in stderr


def test_two_batches_at_once_both_finish_without_a_port_clash(
    identity: Path, library_dir: Path, tmp_path: Path
) -> None:
    batches = []
    for name in ("a", "b"):
        songs = tmp_path / name
        write_songs(songs, ["one.wav", "two.wav"])
        batches.append(start_batch(library_dir, identity, songs, tmp_path / f"{name}-out", "--workers", "1"))
    for batch in batches:
        stdout, stderr = batch.communicate(timeout=180)
        assert batch.returncode == 0, stderr
        assert "already in use" not in stderr and "Port" not in stderr, stderr
        assert stdout.splitlines()[0] == "files done              2"
