"""Python reads local files only, says why a file cannot be read, and warns
about one that decodes only in part."""
import http.server
import shutil
import threading
import warnings
from pathlib import Path

import pytest

import ombrelt

LISTS = "playlists and lists that open other files are not read"


@pytest.fixture(scope="module")
def identity(test_models):
    with ombrelt.Separator(test_models("identity")) as separator:
        yield separator


@pytest.fixture
def server():
    """A server on 127.0.0.1 that records every request it gets."""
    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.path)
            self.send_error(404)

        def log_message(self, *args):
            pass

    httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}", seen
    httpd.shutdown()
    httpd.server_close()


@pytest.mark.parametrize(
    "name, reason",
    [
        ("{url}/x.wav", "not a local file"),
        ("concat:{media}/stereo_44k_2s.wav|{media}/stereo_44k_2s.wav", "not a local file"),
        ("pipe:0", "not a local file"),
        ("{media}/hls/playlist.m3u8", LISTS),
        ("{media}/list.ffconcat", LISTS),
    ],
)
def test_what_is_not_a_local_file_is_refused(identity, media_dir, server, tmp_path, name, reason):
    url, seen = server
    path = name.format(url=url, media=media_dir)
    message = f"cannot open {path}: {reason}"
    separate = lambda: identity.separate(path, tmp_path / "out", progress=False)  # noqa: E731
    for call in (lambda: ombrelt.probe(path), separate):
        with pytest.raises(ombrelt.Error) as error:
            call()
        assert str(error.value) == message
    assert seen == [] and not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda p: None, "No such file or directory"),
        (lambda p: p.mkdir(), "Is a directory"),
        (lambda p: p.write_bytes(b""), "the file is empty"),
        (lambda p: p.write_text("not audio\n"), "Invalid data found when processing input"),
    ],
)
def test_why_a_file_cannot_be_read(identity, tmp_path, make, reason):
    path = tmp_path / "x.mp3"
    make(path)
    with pytest.raises(ombrelt.Error) as error:
        identity.separate(path, tmp_path / "out", progress=False)
    assert str(error.value) == f"cannot open {path}: {reason}"


def test_a_cut_file_separates_with_a_warning(identity, media_dir, tmp_path):
    cut = tmp_path / "cut.mp3"
    shutil.copy(media_dir / "mono_30s_cut.mp3", cut)
    early = "the input ended early: .* of the 30.0 s it states"
    with pytest.warns(ombrelt.InputWarning, match=early):
        result = identity.separate(cut, tmp_path / "out", stems="vocals", progress=False)
    assert Path(result["vocals"]).is_file() and result["duration_s"] < 15
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        whole = media_dir / "mono_30s.mp3"
        identity.separate(whole, tmp_path / "whole", stems="vocals", progress=False)
