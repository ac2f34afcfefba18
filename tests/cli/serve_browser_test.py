"""The page of `ombrelt serve` in a real browser (headless Chromium driven by
Selenium): upload the demo song through the page, wait for its stems, play
them, solo one, download one, and keep screenshots as artefacts.

Environment (set by CTest): OMBRELT (the command), MODELS (the default
models), TOOLS (the repository's tools/), ARTEFACTS (a folder of the build
tree for the screenshots).
"""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

OMBRELT = os.environ["OMBRELT"]
MODELS = os.environ["MODELS"]
TOOLS = os.environ["TOOLS"]
ARTEFACTS = os.environ["ARTEFACTS"]

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SONG = "demo_song"
# Generous: under the sanitizers the separation and the decoding in the
# browser are several times slower than usual.
SEPARATION_WAIT_S = 300
STEP_WAIT_S = 60


def _interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


# Stopped from outside (a time limit, Ctrl-C in another shell), the test
# still stops the server and the browser it started: pytest tears fixtures
# down on KeyboardInterrupt.
signal.signal(signal.SIGTERM, _interrupt)


def wait_for(what, probe, timeout=STEP_WAIT_S, every=0.1):
    """Returns probe()'s first true value; fails naming `what` (a text, or a
    function giving one then) if none comes."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            pytest.fail(f"gave up waiting for {what() if callable(what) else what}")
        time.sleep(every)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("serve_browser")


@pytest.fixture(scope="module")
def demo_song(folder):
    subprocess.run([sys.executable, os.path.join(TOOLS, "make_demo_song.py"), str(folder / "demo")], check=True)
    return folder / "demo" / f"{SONG}.wav"


@pytest.fixture(scope="module")
def command_stems(folder, demo_song):
    """The stems `ombrelt separate` writes for the demo song with the same set."""
    out = folder / "separate"
    subprocess.run([OMBRELT, "separate", "-m", MODELS, "-o", str(out), str(demo_song)],
                   check=True, env=own_environment(folder))
    return out


def own_environment(folder):
    env = dict(os.environ)
    env.pop("OMBRELT_MODELS", None)
    for name in ("HOME", "TMPDIR"):
        path = folder / name.lower()
        path.mkdir(exist_ok=True)
        env[name] = str(path)
    return env


@pytest.fixture(scope="module")
def server_address(folder):
    """Starts `ombrelt serve` and yields the address it prints; stops it after."""
    log = open(folder / "serve.stderr", "wb")
    server = subprocess.Popen([OMBRELT, "serve", "-m", MODELS], stdout=subprocess.PIPE, stderr=log,
                              env=own_environment(folder))
    lines = queue.Queue()

    def read_lines():
        for line in server.stdout:
            lines.put(line.decode("utf-8", "replace"))
        lines.put(None)

    threading.Thread(target=read_lines, daemon=True).start()
    try:
        address = None
        end = time.monotonic() + STEP_WAIT_S
        while address is None and time.monotonic() < end:
            try:
                line = lines.get(timeout=1)
            except queue.Empty:
                continue
            if line is None:
                break
            found = re.search(r"open (http://\S+)", line)
            if found:
                address = found.group(1)
        if address is None:
            pytest.fail("ombrelt serve printed no address; its stderr: "
                        + (folder / "serve.stderr").read_text(errors="replace"))
        yield address
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        log.close()


@pytest.fixture(scope="module")
def browser(folder):
    downloads = folder / "downloads"
    downloads.mkdir()
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                 "--autoplay-policy=no-user-gesture-required", "--window-size=1280,800",
                 f"--user-data-dir={folder / 'chromium-profile'}"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The browser's own files go to the test's folder, whatever HOME the
    # test runs under.
    service = Service(CHROMEDRIVER, log_path=str(folder / "chromedriver.log"),
                      env=own_environment(folder))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": str(downloads)})
        driver.downloads = downloads
        yield driver
    finally:
        driver.quit()


def show_at(driver, width, height):
    """Makes the page's viewport exactly width x height CSS pixels."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


@pytest.fixture(scope="module")
def player(browser, server_address, demo_song):
    """The page with the demo song uploaded, separated and its player open."""
    browser.get(server_address)
    wait_for("the model sets on the page",
             lambda: browser.find_elements(By.CSS_SELECTOR, '#set-list input[name="set"]:checked'))
    browser.find_element(By.ID, "file-input").send_keys(str(demo_song))
    wait_for("the song's player",
             lambda: browser.execute_script("return window.ombreltPlayer !== null")
             or failed_song(browser),
             timeout=SEPARATION_WAIT_S, every=0.25)
    error = failed_song(browser)
    assert not error, f"the song failed on the page: {error}"
    return browser


def failed_song(driver):
    return driver.execute_script(
        "const c = document.querySelector('.song-card[data-state=\"failed\"] .song-error');"
        "return c ? c.textContent : '';")


def track_names(driver):
    return driver.execute_script("return window.ombreltPlayer.tracks.map(t => t.name)")


def test_the_player_has_every_output_and_the_original(player, command_stems):
    written = sorted(p.name[len(SONG) + 1:-len(".wav")] for p in command_stems.glob("*.wav"))
    names = track_names(player)
    assert sorted(names) == sorted(written + ["original"])
    # The original is heard only when asked for.
    gains = dict(player.execute_script("return window.ombreltPlayer.tracks.map(t => [t.name, t.gain])"))
    assert gains["original"] == 0
    assert all(gains[name] > 0 for name in written)


def test_every_track_plays_and_they_stay_together(player):
    player.execute_script("window.ombreltPlayer.play()")
    read = "return window.ombreltPlayer.tracks.map(t => t.currentTime)"
    first = wait_for("playback to start", lambda: (lambda t: t if min(t) > 0 else None)(player.execute_script(read)))
    time.sleep(0.3)
    second = player.execute_script(read)
    for label, times in (("first", first), ("second", second)):
        assert max(times) - min(times) < 0.005, f"{label} reading apart: {times}"
    assert all(b > a for a, b in zip(first, second)), f"not every track advanced: {first} -> {second}"
    # A seek moves every track to the same place, still playing: no further
    # than the time that has passed since.
    sought = time.monotonic()
    player.execute_script("window.ombreltPlayer.seek(10)")
    after = wait_for("playback after the seek",
                     lambda: (lambda t: t if min(t) > 10 else None)(player.execute_script(read)))
    assert max(after) - min(after) < 0.005, after
    assert max(after) < 10 + (time.monotonic() - sought) + 0.5, after


SOLO_WAYS = [
    # (how, stem index among the stems, 0-based)
    ("solo button", 2),
    ("digit key", 0),
]


@pytest.mark.parametrize("how,index", SOLO_WAYS)
def test_solo_leaves_one_stem_sounding(player, how, index):
    names = track_names(player)
    stems = [n for n in names if n != "original"]
    target = stems[index]
    if how == "solo button":
        player.find_element(By.CSS_SELECTOR, f'.track-row[data-track="{target}"] .solo-button').click()
    else:
        # Digits go to the page, not to a focused control.
        player.execute_script("document.activeElement.blur()")
        ActionChains(player).send_keys(str(index + 1)).perform()
    gains = dict(player.execute_script("return window.ombreltPlayer.tracks.map(t => [t.name, t.gain])"))
    assert gains[target] > 0, gains
    assert all(gain == 0 for name, gain in gains.items() if name != target), gains
    # 0 brings every stem back.
    player.execute_script("document.activeElement.blur()")
    ActionChains(player).send_keys("0").perform()
    gains = dict(player.execute_script("return window.ombreltPlayer.tracks.map(t => [t.name, t.gain])"))
    assert all(gains[name] > 0 for name in stems), gains


def test_space_plays_and_pauses_even_on_a_focused_button(player):
    """Space is the transport's key; the focused button is not pressed too."""
    mute = player.find_element(By.CSS_SELECTOR, ".track-row:not(.original) .mute-button")
    mute.click()
    mute.click()  # muted and back: the button keeps the focus
    for _ in range(2):
        was_playing = player.execute_script("return window.ombreltPlayer.playing")
        ActionChains(player).send_keys(" ").perform()
        wait_for("space to play or pause",
                 lambda: player.execute_script("return window.ombreltPlayer.playing") != was_playing)
        assert mute.get_attribute("aria-pressed") == "false"


def test_a_downloaded_stem_is_the_commands_file(player, command_stems):
    stem = "vocals"
    link = player.find_element(By.CSS_SELECTOR, f'.track-row[data-track="{stem}"] .download-link')
    link.click()
    expected = f"{SONG}_{stem}.wav"
    downloaded = player.downloads / expected
    # The browser names the file from the server's Content-Disposition.
    wait_for(lambda: f"the download of {expected} (the folder has {sorted(os.listdir(player.downloads))})",
             lambda: downloaded.exists() and not list(player.downloads.glob("*.crdownload")))
    assert downloaded.read_bytes() == (command_stems / expected).read_bytes()


def test_screenshots_wide_and_narrow(player):
    os.makedirs(ARTEFACTS, exist_ok=True)
    stems = [n for n in track_names(player) if n != "original"]
    player.find_element(By.CSS_SELECTOR, f'.track-row[data-track="{stems[0]}"] .solo-button').click()
    for name, width in (("serve_page.png", 1280), ("serve_page_narrow.png", 400)):
        show_at(player, width, 800)
        # Nothing sticks out sideways: the page reflows into the window.
        wide = player.execute_script("return document.documentElement.scrollWidth")
        assert wide <= width, f"the page is {wide} px wide in a {width} px window"
        path = os.path.join(ARTEFACTS, name)
        assert player.save_screenshot(path)
        print(f"screenshot: {path}")
    # The page ran within its Content-Security-Policy and without errors.
    severe = [entry["message"] for entry in player.get_log("browser") if entry["level"] == "SEVERE"]
    assert not severe, severe


def test_a_song_that_fails_shows_the_librarys_reason(player, folder):
    not_audio = folder / "notes.txt"
    not_audio.write_text("these are words, not sound\n" * 50)
    player.find_element(By.ID, "file-input").send_keys(str(not_audio))
    reason = wait_for("the failed song's reason", lambda: failed_song(player), timeout=SEPARATION_WAIT_S)
    # The reason names the file as the user knows it, never the server's copy.
    assert "notes.txt" in reason, reason
    assert str(folder) not in reason, reason
