"""`ombrelt serve` through a real HTTP client: who gets in, what an upload
may and may not do, the queue seen over HTTP, downloads against `ombrelt
separate`, and a clean stop.

Environment (set by CTest): OMBRELT, the command; MODELS, the default model
set's folder; TEST_MODELS, the tests' small sets; SANITIZE_FLAGS, set in a
sanitizer build (only to wait longer).
"""
import http.client
import io
import ipaddress
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import time
import urllib.parse
import wave
import zipfile

import pytest

OMBRELT = os.environ["OMBRELT"]
MODELS = os.environ["MODELS"]
TEST_MODELS = os.environ["TEST_MODELS"]
# How long to wait for anything before giving up (not a measure of speed):
# under the sanitizers everything runs several times slower.
PATIENCE = 300 if os.environ.get("SANITIZE_FLAGS") else 60
LIMIT_MESSAGE = "the file is larger than the upload limit of 1 KiB (ombrelt serve --max-upload)"


def write_wav(path, seconds, seed=1):
    """Stereo 16-bit 44.1 kHz noise: any audio does for the server."""
    frames = int(44100 * seconds)
    state = seed
    samples = bytearray()
    for _ in range(min(frames, 4096) * 2):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        samples += struct.pack("<h", (state >> 16) - 16384)
    # A repeated block keeps long files quick to make.
    block = bytes(samples)
    data = (block * (frames * 4 // len(block) + 1))[: frames * 4]
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(data)
    return path.read_bytes()


def isolated_env(tmpdir, home):
    """The environment of a server whose folders are the test's own."""
    env = dict(os.environ, TMPDIR=str(tmpdir), HOME=str(home))
    env.pop("OMBRELT_MODELS", None)
    env.pop("XDG_DATA_HOME", None)
    return env


class Server:
    """One `ombrelt serve` with TMPDIR and HOME of the test's own."""

    def __init__(self, tmp_path, *args, user_sets=None):
        self.tmpdir = tmp_path / "tmp"
        self.home = tmp_path / "home"
        self.tmpdir.mkdir(parents=True)
        self.home.mkdir(parents=True)
        # The user's sets: name -> (a test set's folder, its README.md or None).
        for name, (source, readme) in (user_sets or {}).items():
            folder = self.home / ".local/share/tavrin-ombrelt/models" / name
            shutil.copytree(source, folder)
            if readme:
                (folder / "README.md").write_text(readme)
        env = isolated_env(self.tmpdir, self.home)
        self.proc = subprocess.Popen([OMBRELT, "serve", "-m", MODELS, *args], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], PATIENCE)
        line = self.proc.stdout.readline().decode() if ready else ""
        match = re.fullmatch(r"ombrelt serve: open http://(\S+):(\d+)/\?token=([0-9a-f]{64})\n",
                             line)
        if not match:
            self.stop()
            raise AssertionError(f"no address printed: {line!r} {self.stderr!r}")
        self.host = match.group(1).strip("[]")
        self.port = int(match.group(2))
        self.token = match.group(3)

    def stop(self, sig=signal.SIGINT):
        if hasattr(self, "stderr"):
            return self.proc.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            _, err = self.proc.communicate(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        self.stderr = err.decode(errors="replace")
        return self.proc.returncode

    def folder(self):
        """The server's private folder under its TMPDIR."""
        (folder,) = self.tmpdir.iterdir()
        return folder

    def request(self, method, path, body=None, headers=None, host=None, token=True,
                chunked=False):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=PATIENCE)
        all_headers = {"Host": f"127.0.0.1:{self.port}" if host is None else host}
        if token:
            all_headers["X-Ombrelt-Token"] = self.token
        all_headers.update(headers or {})
        conn.request(method, path, body=body, headers=all_headers, encode_chunked=chunked)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response, data

    def json(self, method, path, **kw):
        response, data = self.request(method, path, **kw)
        return response.status, json.loads(data)

    def upload(self, data, name, stems="", **kw):
        query = urllib.parse.urlencode({"name": name, "set": MODELS, "stems": stems})
        return self.json("POST", "/api/songs?" + query, body=data,
                         headers={"Content-Type": "application/octet-stream"}, **kw)

    def wait(self, song_id, until=("done", "failed", "cancelled")):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            _, song = self.json("GET", f"/api/songs/{song_id}")
            if song["state"] in until:
                return song
            time.sleep(0.05)
        raise AssertionError(f"song {song_id} still {song['state']}")


@pytest.fixture
def start(tmp_path):
    servers = []

    def started(*args, **kw):
        server = Server(tmp_path / str(len(servers)), *args, **kw)
        servers.append(server)
        return server

    yield started
    for server in servers:
        assert_clean_stop(server)


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    server = Server(tmp_path_factory.mktemp("shared"))
    yield server
    assert_clean_stop(server)


def assert_clean_stop(server):
    """Ctrl-C ends the server with status 0, nothing reported by a sanitizer."""
    assert server.stop() == 0, server.stderr
    assert "Sanitizer" not in server.stderr and "runtime error" not in server.stderr, server.stderr


# ---- access -----------------------------------------------------------------

@pytest.mark.parametrize("host, status", [
    ("evil.example:{port}", 403),     # a rebound name
    ("localhost.evil.example:{port}", 403),
    ("127.0.0.1:{other}", 403),       # another port
    ("localhost", 403),               # no port
    ("", 403),
    ("localhost:{port}", 200),
    ("LOCALHOST:{port}", 200),
    ("127.0.0.1:{port}", 200),
    ("[::1]:{port}", 200),
])
def test_host_header(shared, host, status):
    host = host.format(port=shared.port, other=shared.port + 1)
    for path in ("/", "/api/sets"):
        response, body = shared.request("GET", path, host=host)
        assert response.status == status, (host, path)
        if status == 403:
            assert body == b"unknown host\n"


@pytest.mark.parametrize("path", ["/", "/page.js", "/api/sets", "/api/songs", "/api/songs/1"])
@pytest.mark.parametrize("how", ["none", "wrong header", "wrong query", "wrong cookie",
                                 "other port's cookie"])
def test_refused_without_the_token(shared, path, how):
    wrong = "0" * 64
    headers, query = {}, ""
    if how == "wrong header":
        headers["X-Ombrelt-Token"] = wrong
    elif how == "wrong query":
        query = "?token=" + wrong
    elif how == "wrong cookie":
        headers["Cookie"] = f"ombrelt_token_{shared.port}={wrong}"
    elif how == "other port's cookie":
        headers["Cookie"] = f"ombrelt_token_{shared.port + 1}={shared.token}"
    response, body = shared.request("GET", path + query, headers=headers, token=False)
    assert response.status == 403
    assert b"'ombrelt serve' printed" in body


def test_token_in_the_address_becomes_a_cookie(shared):
    response, _ = shared.request("GET", "/?token=" + shared.token, token=False)
    assert response.status == 303
    assert response.getheader("Location") == "/"
    cookie = response.getheader("Set-Cookie")
    assert cookie == (f"ombrelt_token_{shared.port}={shared.token}; Path=/; HttpOnly; "
                      "SameSite=Strict")
    for headers in ({"Cookie": cookie.split(";")[0]},
                    {"Cookie": f"other=1; {cookie.split(';')[0]}; more=2"},
                    {"X-Ombrelt-Token": shared.token}):
        response, page = shared.request("GET", "/", headers=headers, token=False)
        assert response.status == 200
        assert response.getheader("Content-Type").startswith("text/html")
        assert b"<html" in page


def test_every_answer_carries_the_safety_headers(shared):
    for path, token in (("/", True), ("/api/sets", True), ("/api/songs/999", True),
                        ("/nowhere", True), ("/", False)):
        response, _ = shared.request("GET", path, token=token)
        assert response.getheader("Cache-Control") == "no-store", path
        assert response.getheader("X-Content-Type-Options") == "nosniff"
        assert response.getheader("Referrer-Policy") == "no-referrer"
        assert response.getheader("X-Frame-Options") == "DENY"
        assert "script-src 'self'" in response.getheader("Content-Security-Policy")


def test_sets_lists_the_chosen_set(shared):
    status, sets = shared.json("GET", "/api/sets")
    assert status == 200
    assert sets["chosen"] == MODELS
    assert sets["max_upload"] == 1 << 30 and sets["jobs"] == 1
    # The default set's folder, chosen by its path, is not listed again as "default".
    (first,) = sets["sets"]
    assert first["name"] == MODELS and first["family"] == "umx"
    assert first["outputs"] == ["vocals", "other", "bass", "drums", "instrumental"]
    assert first["licence"] == "MIT (the project's own set)"
    assert first["word"] == "fast; modest quality"
    # A song that names no set gets the chosen one.
    status, song = shared.json("POST", "/api/songs?name=x.wav&stems=vocals", body=b"x")
    assert status == 201 and song["set"] == MODELS
    shared.wait(song["id"])


def test_sets_lists_every_installed_set(start):
    readme = "# bag\n\n- Licence of the weights: MIT (test weights)\n- Record: here\n"
    server = start("-m", "bag", user_sets={
        "bag": (os.path.join(TEST_MODELS, "htdemucs-reduced-bag"), readme),
        "gains": (os.path.join(TEST_MODELS, "scnet-gains"), None),
        "copy": (MODELS, None),  # the default set's files, but not its folder
    })
    _, sets = server.json("GET", "/api/sets")
    listed = [(s["name"], s["family"], s["licence"], s["word"]) for s in sets["sets"]]
    # The chosen set first (and only there), then the default set, then the user's.
    assert sets["chosen"] == "bag"
    assert listed == [
        ("bag", "htdemucs", "MIT (test weights)",
         "slow (a bag of 4 networks: 4 times slower); high quality"),
        ("default", "umx", "MIT (the project's own set)", "fast; modest quality"),
        ("copy", "umx", "unknown", "fast; modest quality"),
        ("gains", "scnet", "unknown", "slower; highest quality"),
    ]
    # A listed set is taken by its name.
    query = urllib.parse.urlencode({"name": "a.wav", "set": "gains", "stems": "drums"})
    status, song = server.json("POST", "/api/songs?" + query, body=b"x")
    assert (status, song["set"]) == (201, "gains")


# ---- uploads ----------------------------------------------------------------

@pytest.mark.parametrize("chunked", [False, True])
def test_oversize_upload_is_refused_and_nothing_kept(start, chunked):
    server = start("--max-upload", "1K")
    body = [b"x" * 512] * 8 if chunked else b"x" * 4096
    status, answer = server.upload(body, "big.wav", chunked=chunked)
    assert (status, answer) == (413, {"error": LIMIT_MESSAGE})
    # Up to the limit is taken.
    status, _ = server.upload(b"y" * 1024, "small.wav")
    assert status == 201
    (kept,) = (server.folder() / "uploads").iterdir()
    assert kept.read_bytes() == b"y" * 1024
    _, songs = server.json("GET", "/api/songs")
    assert [s["name"] for s in songs["songs"]] == ["small.wav"]


@pytest.mark.parametrize("query, message", [
    ({"set": "nope"}, "unknown model set 'nope'"),
    ({"set": "/etc"}, "unknown model set '/etc'"),
    ({"stems": "kazoo"}, "unknown stem 'kazoo'"),
    ({"stems": "vocals,kazoo"}, "unknown stem 'kazoo'"),
    # The library would read "vocals" alone, while the song showed more.
    ({"stems": "vocals\0kazoo"}, "a NUL byte in stems"),
])
def test_unknown_set_or_stem_is_refused_before_storing(shared, query, message):
    full = {"name": "a.wav", "set": MODELS, "stems": "", **query}
    uploads = list((shared.folder() / "uploads").iterdir())
    status, answer = shared.json("POST", "/api/songs?" + urllib.parse.urlencode(full),
                                 body=b"RIFF" * 100)
    assert status == 400
    assert answer["error"].startswith(message), answer
    assert list((shared.folder() / "uploads").iterdir()) == uploads


def test_path_traversal_name_stays_a_name(start, tmp_path):
    server = start()
    wav = write_wav(tmp_path / "in.wav", 1)
    status, song = server.upload(wav, "../../x/../evil.wav", stems="vocals")
    assert status == 201
    assert song["name"] == "../../x/../evil.wav"
    song = server.wait(song["id"])
    assert song["state"] == "done", song
    assert song["outputs"][0]["file"] == "evil_vocals.wav"
    response, _ = server.request("GET", song["outputs"][0]["url"])
    assert response.getheader("Content-Disposition") == (
        "attachment; filename=\"evil_vocals.wav\"; filename*=UTF-8''evil_vocals.wav")
    # Nothing beside the server's folder, nothing in it but numbered uploads.
    assert list(server.tmpdir.iterdir()) == [server.folder()]
    assert [p.name for p in (server.folder() / "uploads").iterdir()] == ["1.wav"]
    assert not (tmp_path / "x").exists() and not (tmp_path / "evil.wav").exists()


@pytest.mark.parametrize("name, extension, file, ascii_file, encoded", [
    ("Mon été.flac", ".flac", "Mon été_vocals.wav", "Mon __t___vocals.wav",
     "Mon%20%C3%A9t%C3%A9_vocals.wav"),
    ('a"b\x01;c.mp3', ".mp3", 'a"b;c_vocals.wav', "a_b;c_vocals.wav", "a%22b%3Bc_vocals.wav"),
    ("C:\\Music\\take 1.wav", ".wav", "take 1_vocals.wav", "take 1_vocals.wav",
     "take%201_vocals.wav"),
    ("noext", "", "noext_vocals.wav", "noext_vocals.wav", "noext_vocals.wav"),
    ("weird.ex t", "", "weird_vocals.wav", "weird_vocals.wav", "weird_vocals.wav"),
    ("..", "", "song_vocals.wav", "song_vocals.wav", "song_vocals.wav"),
    ("", "", "song_vocals.wav", "song_vocals.wav", "song_vocals.wav"),
    # A name that is no UTF-8 names the files as it is shown: the byte as U+FFFD.
    (b"caf\xff.wav", ".wav", "caf\ufffd_vocals.wav", "caf____vocals.wav",
     "caf%EF%BF%BD_vocals.wav"),
])
def test_client_names(shared, tmp_path, name, extension, file, ascii_file, encoded):
    before = {p.name for p in (shared.folder() / "uploads").iterdir()}
    status, song = shared.upload(write_wav(tmp_path / "in.wav", 0.5), name, stems="vocals")
    assert status == 201
    (stored,) = {p.name for p in (shared.folder() / "uploads").iterdir()} - before
    assert re.fullmatch(r"\d+" + re.escape(extension), stored)
    song = shared.wait(song["id"])
    assert song["state"] == "done", song
    assert song["outputs"][0]["file"] == file
    response, _ = shared.request("GET", song["outputs"][0]["url"])
    assert response.status == 200
    assert response.getheader("Content-Disposition") == (
        f"attachment; filename=\"{ascii_file}\"; filename*=UTF-8''{encoded}")


def test_non_audio_upload_fails_with_the_librarys_reason(shared):
    status, song = shared.upload(b"this is not audio\n" * 50, "notes.mp3")
    assert status == 201
    song = shared.wait(song["id"])
    assert song["state"] == "failed"
    assert "Invalid data found when processing input" in song["error"]
    assert "notes.mp3" in song["error"]
    assert str(shared.tmpdir) not in song["error"] and "uploads/" not in song["error"]
    assert song["outputs"] == []


# ---- the queue --------------------------------------------------------------

def test_unknown_songs_and_stems(shared, tmp_path):
    for path in ("/api/songs/999", "/api/songs/999/stems/vocals", "/api/songs/999/all.zip",
                 "/api/songs/99999999999999999999"):
        status, answer = shared.json("GET", path)
        assert status == 404 and answer["error"].startswith("no song 9"), path
    status, answer = shared.json("POST", "/api/songs/999/cancel", body=b"")
    assert status == 404
    status, song = shared.upload(write_wav(tmp_path / "a.wav", 1), "a.wav", stems="vocals")
    song = shared.wait(song["id"])
    for stem in ("drums", "..", "vocals.wav"):
        status, answer = shared.json("GET", f"/api/songs/{song['id']}/stems/{stem}")
        assert (status, answer) == (404, {"error": f"no stem '{stem}' of song {song['id']}"})
    # An ended song cannot be cancelled.
    status, answer = shared.json("POST", f"/api/songs/{song['id']}/cancel", body=b"")
    assert status == 409


def test_cancel_mid_way(start, tmp_path):
    server = start()
    _, song = server.upload(write_wav(tmp_path / "long.wav", 120), "long.wav")
    deadline = time.monotonic() + PATIENCE
    while not (song["state"] == "running" and song["fraction"] > 0):
        assert song["state"] in ("queued", "running") and time.monotonic() < deadline, song
        time.sleep(0.02)
        _, song = server.json("GET", f"/api/songs/{song['id']}")
    status, song = server.json("POST", f"/api/songs/{song['id']}/cancel", body=b"")
    assert status == 200
    song = server.wait(song["id"])
    assert song["state"] == "cancelled" and song["outputs"] == []
    status, answer = server.json("GET", song["all_url"])
    assert (status, answer) == (404, {"error": f"song {song['id']} is not done"})
    assert not any((server.folder() / "songs").rglob("*.wav"))


def test_two_songs_queue_with_one_job(start, tmp_path):
    server = start("--jobs", "1")
    long = write_wav(tmp_path / "long.wav", 60)
    short = write_wav(tmp_path / "short.wav", 1, seed=2)
    _, first = server.upload(long, "first.wav", stems="vocals")
    # The worker takes the first song when it gets to it; the second is
    # queued behind it from then on.
    assert server.wait(first["id"], until=("running",))["state"] == "running"
    _, second = server.upload(short, "second.wav", stems="vocals")
    assert second["state"] == "queued" and second["queue_position"] == 1
    _, songs = server.json("GET", "/api/songs")
    assert [s["name"] for s in songs["songs"]] == ["first.wav", "second.wav"]
    assert [s["state"] for s in songs["songs"]] == ["running", "queued"]
    assert server.wait(first["id"])["state"] == "done"
    assert server.wait(second["id"])["state"] == "done"


def test_downloads_equal_the_commands_files(shared, tmp_path):
    wav = write_wav(tmp_path / "song.wav", 3, seed=3)
    out = tmp_path / "out"
    subprocess.run([OMBRELT, "separate", "-m", MODELS, "-o", str(out), str(tmp_path / "song.wav")],
                   check=True, capture_output=True)
    status, song = shared.upload(wav, "song.wav")
    song = shared.wait(song["id"])
    assert song["state"] == "done"
    names = [o["name"] for o in song["outputs"]]
    assert names == ["vocals", "other", "bass", "drums", "instrumental"]
    for output in song["outputs"]:
        response, data = shared.request("GET", output["url"])
        assert response.status == 200 and response.getheader("Content-Type") == "audio/wav"
        assert data == (out / output["file"]).read_bytes(), output["name"]
    response, data = shared.request("GET", song["original_url"])
    assert data == wav
    # A piece from the middle, as a media element asks for one.
    vocals = (out / "song_vocals.wav").read_bytes()
    response, data = shared.request("GET", song["outputs"][0]["url"],
                                    headers={"Range": "bytes=70000-200000"})
    assert response.status == 206 and data == vocals[70000:200001]
    response, data = shared.request("GET", song["all_url"])
    assert response.status == 200
    assert response.getheader("Content-Disposition").startswith(
        'attachment; filename="song_stems.zip"')
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == [o["file"] for o in song["outputs"]]
        for output in song["outputs"]:
            assert archive.read(output["file"]) == (out / output["file"]).read_bytes()


# ---- listening and stopping -------------------------------------------------

@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_stop_removes_the_folder(start, tmp_path, sig):
    server = start()
    _, song = server.upload(write_wav(tmp_path / "long.wav", 60), "long.wav")
    server.wait(song["id"], until=("running",))
    folder = server.folder()
    assert server.stop(sig) == 0, server.stderr
    assert not folder.exists()
    assert list(server.tmpdir.iterdir()) == []


def listening_addresses(pid):
    """The local addresses of the process's listening TCP sockets."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table, size in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state != "0A" or inode not in inodes:  # 0A: LISTEN
                    continue
                raw = bytes.fromhex(local.split(":")[0])
                # The kernel writes each 32-bit word in host order.
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, size, 4))
                found.append(ipaddress.ip_address(words))
    return found


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("listen", [None, "127.0.0.1", "::1"])
def test_listens_on_loopback_only(start, listen):
    if listen == "::1" and not has_ipv6_loopback():
        pytest.skip("no IPv6 loopback here")
    server = start(*(["--listen", listen] if listen else []))
    addresses = listening_addresses(server.proc.pid)
    assert addresses, "no listening socket found"
    for address in addresses:
        mapped = getattr(address, "ipv4_mapped", None)
        assert address.is_loopback or (mapped and mapped.is_loopback), address
    status, _ = server.json("GET", "/api/sets")
    assert status == 200
    assert server.stop() == 0
    assert "warning" not in server.stderr


@pytest.mark.parametrize("args, message", [
    (["--listen", "localhost"], "--listen takes an IP address"),
    (["--listen", "0.0.0.0.0"], "--listen takes an IP address"),
    (["--max-upload", "0"], "--max-upload takes a size"),
    (["--max-upload", "1T"], "--max-upload takes a size"),
    (["--jobs", "0"], "--jobs takes a whole number from 1 up"),
    (["--threads", "65"], "--threads takes a whole number from 1 to 64"),
    (["--port", "70000"], "--port takes a whole number from 1 to 65535"),
    (["song.mp3"], "serve takes no file"),
])
def test_usage_errors(tmp_path, args, message):
    result = subprocess.run([OMBRELT, "serve", "-m", MODELS, *args], capture_output=True,
                            text=True, timeout=PATIENCE, env=isolated_env(tmp_path, tmp_path))
    assert result.returncode == 2
    assert message in result.stderr


def test_a_port_in_use_is_refused(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = subprocess.run([OMBRELT, "serve", "-m", MODELS, "--port", str(port)],
                                capture_output=True, text=True, timeout=PATIENCE,
                                env=isolated_env(tmp_path, tmp_path))
    assert result.returncode == 1
    assert f"cannot listen on 127.0.0.1:{port}" in result.stderr
    assert result.stdout == ""
    assert list(tmp_path.iterdir()) == []  # its folder made and gone


def test_help_lists_every_option():
    result = subprocess.run([OMBRELT, "serve", "--help"], capture_output=True, text=True)
    assert result.returncode == 0
    for option in ("--port", "--listen", "--jobs", "--threads", "--max-upload", "--models",
                   "--verbose", "--help"):
        assert option in result.stdout
