#!/usr/bin/env bash
# Tests of the ombrelt command, one case per run: cli_test.sh CASE [SET].
# SET, a folder of TEST_MODELS, runs a case that takes one with that model
# set in place of its own (the htdemucs sets through the cases the umx ones
# run).
#
# Environment (set by CTest): OMBRELT (the command), MEDIA (the test media
# set), PYTHON (an interpreter with numpy and onnx), TOOLS (the tools folder),
# HERE (this folder), MODELS (the default models in the build tree),
# TEST_MODELS (the tests' tiny model sets), and for the install case
# BUILD_DIR and SANITIZE_FLAGS.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The default models must be found from the command's own place.
unset OMBRELT_MODELS
set_dir=${2:+$TEST_MODELS/$2}

# Runs the command; its status, stdout and stderr land in $status, cmd.out, cmd.err.
run() {
  set +e
  "$OMBRELT" "$@" >cmd.out 2>cmd.err
  status=$?
  set -e
}
expect_status() { [ "$status" -eq "$1" ] || { cat cmd.out cmd.err >&2; fail "exit status $status, expected $1: $2"; }; }
expect_line() {  # FILE EXACT-LINE
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "no line '$2' in $1"; }
}
lines() { wc -l < "$1"; }
expect_files() { for f in "$@"; do [ -s "$f" ] || fail "$f is missing or empty"; done; }
expect_no_file() { [ ! -e "$1" ] || fail "$1 should not exist"; }

case_help() {
  run --help
  expect_status 0 "ombrelt --help"
  grep -q '^usage: ombrelt <command>' cmd.out || fail "ombrelt --help shows no usage"
  mv cmd.out main-help.txt
  awk 'length > 79 { exit 1 }' main-help.txt || fail "ombrelt --help is wider than a terminal"
  for c in separate mute probe version serve; do
    grep -q "^  $c " main-help.txt || fail "ombrelt --help does not list $c"
    run "$c" --help
    expect_status 0 "ombrelt $c --help"
    grep -q "^usage: ombrelt $c" cmd.out || fail "ombrelt $c --help shows no usage"
    [ ! -s cmd.err ] || fail "ombrelt $c --help wrote to stderr"
    if awk 'length > 79 { exit 1 }' cmd.out; then :; else fail "ombrelt $c --help is wider than a terminal"; fi
    run help "$c"
    expect_status 0 "ombrelt help $c"
    grep -q "^usage: ombrelt $c" cmd.out || fail "ombrelt help $c is not ombrelt $c --help"
  done
  expect_no_file stems
}

case_usage_errors() {
  # arguments | the one line on stderr
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    expect_status 2 "ombrelt $args"
    [ "$(lines cmd.err)" -eq 1 ] || { cat cmd.err >&2; fail "ombrelt $args: not a one-line hint"; }
    expect_line cmd.err "$message"
    [ ! -s cmd.out ] || fail "ombrelt $args wrote to stdout"
  done <<'TABLE'
separate --foo song.wav|ombrelt: unknown option '--foo' (see 'ombrelt separate --help')
separate -x song.wav|ombrelt: unknown option '-x' (see 'ombrelt separate --help')
separate song.wav -o|ombrelt: option '-o' needs a value (see 'ombrelt separate --help')
separate --json=yes song.wav|ombrelt: option '--json' takes no value (see 'ombrelt separate --help')
separate --stems vocals,voice song.wav|ombrelt: unknown stem 'voice'; the set has vocals, other, bass, drums or instrumental (see 'ombrelt separate --help')
separate --stems , song.wav|ombrelt: no stem named in '--stems ,' (see 'ombrelt separate --help')
separate|ombrelt: no input file (see 'ombrelt separate --help')
separate a/song.wav b/song.mp3|ombrelt: 'a/song.wav' and 'b/song.mp3' would write the same stem files; separate them into different -o directories (see 'ombrelt separate --help')
separate --format mp3 song.wav|ombrelt: unknown format 'mp3'; choose wav16, wav24, wav32f, flac or flac24 (see 'ombrelt separate --help')
separate --jobs 0 song.wav|ombrelt: --jobs takes a whole number from 1 up, not '0' (see 'ombrelt separate --help')
separate -j 2x song.wav|ombrelt: --jobs takes a whole number from 1 up, not '2x' (see 'ombrelt separate --help')
separate --overlap 0 song.wav|ombrelt: --overlap takes a whole number from 1 to 4, not '0' (see 'ombrelt separate --help')
separate --overlap 5 song.wav|ombrelt: --overlap takes a whole number from 1 to 4, not '5' (see 'ombrelt separate --help')
separate --overlap 2.5 song.wav|ombrelt: --overlap takes a whole number from 1 to 4, not '2.5' (see 'ombrelt separate --help')
mute -o out.wav song.wav|ombrelt: missing --mode vocal|instrumental (see 'ombrelt mute --help')
mute --mode vocals -o out.wav song.wav|ombrelt: unknown mode 'vocals'; choose vocal or instrumental (see 'ombrelt mute --help')
mute --mode vocal song.wav|ombrelt: missing -o OUT, the file to write (see 'ombrelt mute --help')
mute --mode vocal -o out.wav a.wav b.wav|ombrelt: one input file at a time (got 2) (see 'ombrelt mute --help')
mute --mode vocal -o out.mp3 song.wav|ombrelt: cannot write 'out.mp3': OUT must end in .wav or .flac (see 'ombrelt mute --help')
mute --mode vocal -o out song.wav|ombrelt: cannot write 'out': OUT must end in .wav or .flac (see 'ombrelt mute --help')
mute --mode vocal -o out.wav --format flac24 song.wav|ombrelt: format flac24 writes .flac files, not 'out.wav' (see 'ombrelt mute --help')
mute --mode vocal -o out.flac --format wav24 song.wav|ombrelt: format wav24 writes .wav files, not 'out.flac' (see 'ombrelt mute --help')
mute --mode vocal -o out.wav --format aiff song.wav|ombrelt: unknown format 'aiff'; choose wav16, wav24, wav32f, flac or flac24 (see 'ombrelt mute --help')
mute --mode instrumental --keep-stems -o out.wav song.wav|ombrelt: --keep-stems goes with --mode vocal (see 'ombrelt mute --help')
probe|ombrelt: no input file (see 'ombrelt probe --help')
version extra|ombrelt: unexpected argument 'extra' (see 'ombrelt version --help')
frobnicate|ombrelt: unknown command 'frobnicate' (see 'ombrelt --help')
--frobnicate|ombrelt: unknown option '--frobnicate' (see 'ombrelt --help')
TABLE
  run
  expect_status 2 "ombrelt without arguments"
  expect_no_file stems
}

# Two generated files: both sets of stems, a line per file.
case_separate_two_files() {
  cp "$MEDIA/stereo_44k_2s.wav" first.wav
  cp "$MEDIA/stereo_2s.flac" second.flac
  run separate -o out first.wav second.flac
  expect_status 0 "two good files"
  [ "$(lines cmd.out)" -eq 2 ] || { cat cmd.out >&2; fail "expected one line per file"; }
  grep -q '^first.wav: 5 stems in out (vocals, other, bass, drums, instrumental), 2.0 s of audio in [0-9.]* s, [0-9.]*x real time$' cmd.out \
    || { cat cmd.out >&2; fail "no result line for first.wav"; }
  grep -q '^second.flac: 5 stems in out ' cmd.out || fail "no result line for second.flac"
  for base in first second; do
    for stem in vocals other bass drums instrumental; do
      expect_files "out/${base}_$stem.wav"
    done
  done
  # The default output directory, made with its parents by -o.
  run separate --stems=vocals,instrumental first.wav
  expect_status 0 "default output directory"
  expect_files stems/first_vocals.wav stems/first_instrumental.wav
  run separate -s drums -o deep/er/dir first.wav
  expect_status 0 "nested output directory"
  expect_files deep/er/dir/first_drums.wav
  expect_no_file deep/er/dir/first_bass.wav
}

# A stem list writes exactly the stems it names, as the session library,
# Python and ombrelt.batch take it; all, the default, is the five.
case_stem_lists() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  # -s LIST (none: no -s) | the stems written
  while IFS='|' read -r list stems; do
    rm -rf out
    run separate -m "${set_dir:-$TEST_MODELS/identity}" -o out ${list:+-s "$list"} song.wav
    expect_status 0 "-s ${list:-(none)}"
    expected=$(for s in $stems; do echo "song_$s.wav"; done | sort | tr '\n' ' ')
    [ "$(ls -A out | sort | tr '\n' ' ')" = "$expected" ] \
      || { ls -A out >&2; fail "-s ${list:-(none)}: not $stems"; }
  done <<'TABLE'
|vocals other bass drums instrumental
all|vocals other bass drums instrumental
instrumental|instrumental
other,bass,drums|other bass drums
vocals,instrumental|vocals instrumental
drums,all|vocals other bass drums instrumental
bass, bass|bass
TABLE
}

# One bad file among good ones: status 1, the library's message naming the
# bad file, and the stems of the good ones.
case_separate_bad_file() {
  cp "$MEDIA/stereo_44k_2s.wav" good1.wav
  cp "$MEDIA/video_only.mp4" bad.mp4
  cp "$MEDIA/stereo_2s.flac" good2.flac
  run separate -o out -s vocals good1.wav bad.mp4 good2.flac
  expect_status 1 "one bad file"
  expect_line cmd.err "ombrelt: no audio stream in bad.mp4"
  expect_line cmd.err "ombrelt: 1 of 3 files failed"
  [ "$(lines cmd.out)" -eq 2 ] || fail "expected lines for the two good files"
  expect_files out/good1_vocals.wav out/good2_vocals.wav
  expect_no_file out/bad_vocals.wav
  # A single bad file fails too, without the summary.
  run separate -o out bad.mp4
  expect_status 1 "only a bad file"
  [ "$(cat cmd.err)" = "ombrelt: no audio stream in bad.mp4" ] || { cat cmd.err >&2; fail "unexpected stderr"; }
}

# --json: one object per file that a JSON reader accepts.
case_json_output() {
  cp "$MEDIA/stereo_44k_2s.wav" 'song "quoted".wav'
  run separate --json -o out -s bass 'song "quoted".wav' missing.wav
  expect_status 1 "separate --json with a missing file"
  mv cmd.out sep.jsonl
  run version --json
  mv cmd.out version.json
  run probe --json 'song "quoted".wav' missing.wav
  expect_status 1 "probe --json with a missing file"
  "$PYTHON" - <<'PY' || fail "the JSON output is wrong"
import json
sep = [json.loads(l) for l in open("sep.jsonl")]
assert [s["file"] for s in sep] == ['song "quoted".wav', "missing.wav"], sep
assert sep[0]["ok"] is True and sep[0]["result"]["bass"] == 'out/song "quoted"_bass.wav', sep[0]
assert set(sep[0]["result"]) == {"bass", "duration_s", "chunks", "elapsed_s", "format",
                                 "sum_to_mix", "wiener"}, sep[0]
assert sep[0]["result"]["format"] == "wav16" and sep[0]["result"]["sum_to_mix"] is False, sep[0]
assert sep[1] == {"file": "missing.wav", "ok": False, "error": "cannot open missing.wav: No such file or directory"}, sep[1]
probe = [json.loads(l) for l in open("cmd.out")]
assert probe[0]["result"]["sample_rate"] == 44100 and probe[0]["result"]["channels"] == 2, probe
assert probe[1]["ok"] is False, probe
v = json.load(open("version.json"))
assert v["ombrelt"] == v["library"] == "1.0.0" and v["models"], v
PY
}

case_probe() {
  run probe "$MEDIA/stereo_44k_2s.wav" "$MEDIA/mono_48k_2s.mp3"
  expect_status 0 "probe"
  grep -q "^$MEDIA/stereo_44k_2s.wav: 2.00 s, 44100 Hz, 2 channels, pcm_s16le, 141[0-9] kb/s\$" cmd.out \
    || { cat cmd.out >&2; fail "no line for the wav"; }
  grep -q "^$MEDIA/mono_48k_2s.mp3: 2.0[0-9] s, 48000 Hz, 1 channel, mp3, 1[0-9][0-9] kb/s\$" cmd.out \
    || { cat cmd.out >&2; fail "no line for the mp3"; }
}

# Inputs are local files: a URL, FFmpeg's own protocols, a playlist and a
# list of files are refused by probe, separate and mute, each with its
# reason, while a local file of the same bytes is read. A server listens at
# the URL and must see no request.
case_local_inputs() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  mkdir served
  cp song.wav served/x.wav
  "$PYTHON" "$HERE/range_http_server.py" served port requests 60 &
  server=$!
  for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
  [ -s port ] || fail "the file server did not start"
  : > requests
  cp -r "$MEDIA/hls" hls
  cp "$MEDIA/list.ffconcat" "$MEDIA/mono_44k_2s.wav" .
  cp "$MEDIA/stereo_44k_2s.wav" stereo_44k_2s.wav
  local url="http://127.0.0.1:$(cat port)/x.wav"
  local lists="playlists and lists that open other files are not read"
  # input ; the reason it is refused
  while IFS=';' read -r input reason; do
    input=${input//URL/$url}
    run probe "$input"
    expect_status 1 "probe $input"
    [ "$(cat cmd.err)" = "ombrelt: cannot open $input: $reason" ] \
      || { cat cmd.err >&2; fail "probe $input: unexpected stderr"; }
    run separate -m "$TEST_MODELS/identity" -o out -s vocals "$input"
    expect_status 1 "separate $input"
    expect_line cmd.err "ombrelt: cannot open $input: $reason"
    run mute -m "$TEST_MODELS/identity" --mode vocal -o muted.wav "$input"
    expect_status 1 "mute $input"
    expect_line cmd.err "ombrelt: cannot open $input: $reason"
  done <<TABLE
URL;not a local file
concat:song.wav|song.wav;not a local file
pipe:0;not a local file
hls/playlist.m3u8;$lists
list.ffconcat;$lists
TABLE
  kill "$server"
  [ ! -s requests ] || { cat requests >&2; fail "the server was contacted"; }
  expect_no_file out
  expect_no_file muted.wav
  # The same bytes under a local name are read.
  cp served/x.wav 'concat:x.wav'
  run separate -m "$TEST_MODELS/identity" -o out -s vocals 'concat:x.wav'
  expect_status 0 "a local file named like a protocol"
  expect_files 'out/concat:x_vocals.wav'
}

# Why an input cannot be read, said once with its path.
case_input_reasons() {
  mkdir folder
  : > empty.wav
  echo 'not audio' > text.mp3
  cp "$MEDIA/stereo_44k_2s.wav" locked.wav
  chmod 000 locked.wav
  # input | reason
  while IFS='|' read -r input reason; do
    run probe "$input"
    expect_status 1 "probe $input"
    [ "$(cat cmd.err)" = "ombrelt: cannot open $input: $reason" ] \
      || { cat cmd.err >&2; fail "probe $input: unexpected stderr"; }
    run separate -m "$TEST_MODELS/identity" -o out --json "$input"
    expect_status 1 "separate $input"
    expect_line cmd.err "ombrelt: cannot open $input: $reason"
    "$PYTHON" -c 'import json, sys; sys.exit(json.load(open("cmd.out"))["error"] != sys.argv[1])' \
      "cannot open $input: $reason" || { cat cmd.out >&2; fail "separate --json $input"; }
  done <<'TABLE'
missing.wav|No such file or directory
folder|Is a directory
empty.wav|the file is empty
text.mp3|Invalid data found when processing input
TABLE
  # root reads any file: the unreadable one is tried as another user.
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    chmod 755 .
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    as_nobody=()
  fi
  set +e
  "${as_nobody[@]}" "$OMBRELT" probe locked.wav >cmd.out 2>cmd.err
  status=$?
  set -e
  expect_status 1 "probe of an unreadable file"
  [ "$(cat cmd.err)" = "ombrelt: cannot open locked.wav: Permission denied" ] \
    || { cat cmd.err >&2; fail "unreadable file: unexpected stderr"; }
}

# Outputs that cannot be written: one line, naming the input once and the
# folder or file given on the command line with the system's reason.
case_output_reasons() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  echo 'not a folder' > song.mp3
  mkdir ro && chmod 555 ro
  chmod 755 .
  # Permission bits do not stop root: those cases run as nobody.
  as_nobody=()
  if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null; then
      as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    elif command -v runuser >/dev/null; then
      as_nobody=(runuser -u nobody --)
    else
      echo "neither setpriv nor runuser: the unwritable folders skipped"
    fi
  fi
  # who | arguments | the message
  while IFS='|' read -r who args message; do
    if [ "$who" = nobody ] && [ "$(id -u)" -eq 0 ] && [ ${#as_nobody[@]} -eq 0 ]; then continue; fi
    runner=()
    [ "$who" = nobody ] && runner=("${as_nobody[@]}")
    set +e
    # shellcheck disable=SC2086
    "${runner[@]}" "$OMBRELT" $args -m "$TEST_MODELS/identity" song.wav >cmd.out 2>cmd.err
    status=$?
    set -e
    expect_status 1 "$args"
    [ "$(cat cmd.err)" = "ombrelt: song.wav: $message" ] \
      || { cat cmd.err >&2; fail "$args: unexpected stderr"; }
    [ -z "$(ls -A ro)" ] || fail "$args left files in ro"
  done <<'TABLE'
root|separate -o song.mp3|cannot write into song.mp3: Not a directory
root|mute --mode vocal -o song.mp3/k.wav|cannot write song.mp3/k.wav: Not a directory
nobody|separate -o ro|cannot write into ro: Permission denied
nobody|separate -o ro/sub|cannot make folder ro/sub: Permission denied
nobody|separate -o ro/sub/deeper|cannot make folder ro/sub: Permission denied
nobody|mute --mode vocal -o ro/sub/deeper/k.wav|cannot make folder ro/sub: Permission denied
nobody|mute --mode vocal -o ro/k.wav|cannot write ro/k.wav: Permission denied
TABLE
  run separate -m "$TEST_MODELS/identity" -o song.mp3 --json song.wav
  "$PYTHON" -c 'import json, sys; sys.exit(json.load(open("cmd.out"))["error"] != sys.argv[1])' \
    "cannot write into song.mp3: Not a directory" || { cat cmd.out >&2; fail "--json error"; }
  # A full disk: a tmpfs of 256 KiB in a mount namespace of its own.
  mkdir disk
  if unshare -m true 2>/dev/null; then
    unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs disk || exit 9
      "$0" separate -m "$1" -s vocals -o disk song.wav > cmd.out 2> cmd.err
      echo $? > full.status; ls -A disk > full.txt' "$OMBRELT" "$TEST_MODELS/identity"
    [ "$(cat full.status)" = 1 ] || { cat cmd.err >&2; fail "a full disk: status $(cat full.status)"; }
    [ "$(cat cmd.err)" = \
      "ombrelt: song.wav: cannot write disk/song_vocals.wav: No space left on device" ] \
      || { cat cmd.err >&2; fail "a full disk: unexpected stderr"; }
    [ ! -s full.txt ] || { cat full.txt >&2; fail "a full disk left files behind"; }
  else
    echo "no mount namespace: the full disk skipped"
  fi
}

# A file cut short (a download that stopped) separates what it holds, with
# a warning, where the container states a length it does not have.
case_truncated_input() {
  cp "$MEDIA/mono_30s_cut.mp3" cut.mp3
  run separate -m "$TEST_MODELS/identity" -o out -s vocals --json cut.mp3
  expect_status 0 "separate of a cut file"
  expect_files out/cut_vocals.wav
  local early='the input ended early: [0-9.]* s of the 30.0 s it states could be decoded'
  grep -qx "ombrelt: cut.mp3: $early; the stems cover what was" cmd.err \
    || { cat cmd.err >&2; fail "no warning about the cut"; }
  "$PYTHON" -c 'import json; r = json.load(open("cmd.out"))["result"]
assert len(r["warnings"]) == 1 and r["duration_s"] < 15, r' || fail "the JSON result has no warning"
  run separate -m "$TEST_MODELS/identity" -o whole -s vocals "$MEDIA/mono_30s.mp3"
  expect_status 0 "separate of the whole file"
  [ ! -s cmd.err ] || { cat cmd.err >&2; fail "a whole file warned"; }
  # A WAV cut as an interrupted copy leaves it: its header states 10 s.
  head -c $(( $(wc -c < "$MEDIA/stereo_44k_10s.wav") / 3 )) "$MEDIA/stereo_44k_10s.wav" > cut.wav
  run separate -m "$TEST_MODELS/identity" -o out -s vocals cut.wav
  expect_status 0 "separate of a cut WAV"
  early='the input ended early: 3.3 s of the 10.0 s it states could be decoded'
  expect_line cmd.err "ombrelt: cut.wav: $early; the stems cover what was"
}

# A 16- or 24-bit stem beyond full scale is clipped with a line per stem on
# stderr; a float one keeps its samples and says nothing. (stem_gains: the
# vocals are the song, the instrumental mix nine times it.)
case_clipped_output() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$HERE" "$PYTHON" - <<'PY'
import numpy as np
import float_wav
t = np.arange(2 * 44100) / 44100
float_wav.write("loud.wav", (0.3 * np.sin(2 * np.pi * 440 * t)).repeat(2))
PY
  local clipped='samples exceeded full scale and were clipped'
  for format in wav16 flac24; do
    run separate -m "$TEST_MODELS/stem_gains" -o "$format" -s vocals,instrumental \
      --format "$format" loud.wav
    expect_status 0 "separate --format $format of a loud file"
    local bits=${format//[a-z]/}
    grep -qxE "ombrelt: loud.wav: instrumental: [0-9]+ $clipped \($bits-bit; left and right counted separately\)" cmd.err \
      || { cat cmd.err >&2; fail "$format: no line about the clipped instrumental"; }
    [ "$(lines cmd.err)" -eq 1 ] || { cat cmd.err >&2; fail "$format: more than that line"; }
  done
  run separate -m "$TEST_MODELS/stem_gains" -o f32 -s instrumental --format wav32f loud.wav
  expect_status 0 "separate --format wav32f of a loud file"
  [ ! -s cmd.err ] || { cat cmd.err >&2; fail "a float stem warned"; }
}

# - reads standard input, from a pipe or a file, under the name stdin or
# --name; probe and mute take it too.
case_standard_input() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  local models=${set_dir:-$TEST_MODELS/identity}
  set +e
  cat song.wav | "$OMBRELT" separate -m "$models" -o out - >cmd.out 2>cmd.err
  status=$?
  set -e
  expect_status 0 "separate - from a pipe"
  for s in vocals other bass drums instrumental; do expect_files "out/stdin_$s.wav"; done
  run separate -m "$models" -o ref -s vocals song.wav
  cmp out/stdin_vocals.wav ref/song_vocals.wav || fail "stdin and the file give different stems"
  set +e
  "$OMBRELT" separate -m "$models" -o named -s vocals --name take1 - <song.wav \
    >cmd.out 2>cmd.err
  status=$?
  set -e
  expect_status 0 "separate --name - from a file"
  expect_files named/take1_vocals.wav
  # An MP4 must seek to its index, which a pipe cannot: stdin is held whole.
  set +e
  cat "$MEDIA/video_audio.mp4" | "$OMBRELT" probe - >cmd.out 2>cmd.err
  status=$?
  set -e
  expect_status 0 "probe - of an mp4 from a pipe"
  grep -q '^-: 2.0[0-9] s, 44100 Hz, 2 channels, aac' cmd.out || { cat cmd.out >&2; fail "probe -"; }
  set +e
  cat song.wav | "$OMBRELT" mute -m "$models" --mode vocal -o karaoke.wav - \
    >cmd.out 2>cmd.err
  status=$?
  set -e
  expect_status 0 "mute - from a pipe"
  expect_files karaoke.wav
  run separate -m "$models" -o out - - </dev/null
  expect_status 2 "- twice"
}

# mute leaves only OUT unless --keep-stems; its JSON result has "path" and
# "mode" where the kept part went.
case_mute() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  run mute --mode vocal -o karaoke/sub/song-novocals.wav song.wav
  expect_status 0 "mute vocal"
  [ "$(ls -A karaoke/sub)" = song-novocals.wav ] || { ls -A karaoke/sub >&2; fail "mute wrote more than OUT"; }
  grep -q '^song.wav: vocals removed, karaoke/sub/song-novocals.wav written, 2.0 s of audio in ' cmd.out \
    || { cat cmd.out >&2; fail "no result line"; }
  run mute --mode vocal --keep-stems -o kept/song.wav song.wav --json
  expect_status 0 "mute vocal --keep-stems"
  [ "$(ls -A kept | sort | tr '\n' ' ')" = "song.wav song_bass.wav song_drums.wav song_other.wav " ] \
    || { ls -A kept >&2; fail "--keep-stems: not OUT and its three stems"; }
  mv cmd.out kept.json
  run mute --mode instrumental -o acappella.wav song.wav --json
  expect_status 0 "mute instrumental"
  "$PYTHON" - <<'PY' || fail "wrong JSON result"
import json
kept = json.load(open("kept.json"))["result"]
assert kept["path"] == "kept/song.wav" and kept["mode"] == "vocal", kept
assert [kept[s] for s in ("other", "bass", "drums")] == ["kept/song_other.wav", "kept/song_bass.wav",
                                                        "kept/song_drums.wav"], kept
assert "instrumental" not in kept and list(kept)[-2:] == ["path", "mode"], kept
r = json.load(open("cmd.out"))["result"]
assert r["path"] == "acappella.wav" and r["mode"] == "instrumental", r
assert not {"vocals", "other", "bass", "drums", "instrumental"} & set(r), r
PY
  run mute --mode vocal -o out.wav missing.wav
  expect_status 1 "mute of a missing file"
  expect_line cmd.err "ombrelt: cannot open missing.wav: No such file or directory"
  # OUT taken by a directory: the kept part cannot go there, and stays
  # complete under its own name beside it.
  mkdir taken.wav
  run mute --mode vocal -o taken.wav song.wav
  expect_status 1 "mute onto a directory"
  [ "$(cat cmd.err)" = \
    "ombrelt: song.wav: cannot rename ./taken_instrumental.wav -> taken.wav: Is a directory" ] \
    || { cat cmd.err >&2; fail "mute onto a directory: unexpected stderr"; }
  expect_files taken_instrumental.wav
  [ -z "$(ls -A taken.wav)" ] || fail "mute wrote into the directory at OUT"
}

# A song with a NaN in it is separated with that sample taken as silence:
# status 0, the stems, and a line on stderr that says so, with --json too.
case_nonfinite_input() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$HERE" "$PYTHON" - <<'PY'
import numpy as np
import float_wav
t = np.arange(2 * 44100) / 44100
song = np.stack([0.4 * np.sin(2 * np.pi * 440 * t), 0.3 * np.sin(2 * np.pi * 660 * t)], axis=1)
song[50000, 0] = np.nan
float_wav.write("nan.wav", song)
PY
  local warning="1 non-finite or over-range input sample (NaN, infinity or beyond ±1e12) was taken as silence"
  run separate -o out -s vocals nan.wav
  expect_status 0 "separate of a file with a NaN"
  [ "$(cat cmd.err)" = "ombrelt: nan.wav: $warning" ] \
    || { cat cmd.err >&2; fail "separate: not the warning"; }
  grep -q '^nan.wav: 1 stem in out (vocals), ' cmd.out \
    || { cat cmd.out >&2; fail "separate: no result line"; }
  expect_files out/nan_vocals.wav
  run mute --mode vocal -o karaoke.wav nan.wav --json
  expect_status 0 "mute --json of a file with a NaN"
  [ "$(cat cmd.err)" = "ombrelt: nan.wav: $warning" ] \
    || { cat cmd.err >&2; fail "mute: not the warning"; }
  WARNING=$warning "$PYTHON" - <<'PY' || fail "wrong JSON result"
import json, os
r = json.load(open("cmd.out"))["result"]
assert r["warnings"] == [os.environ["WARNING"]] and list(r)[-2:] == ["path", "mode"], r
PY
  expect_files karaoke.wav
  # A song without one: no line on stderr.
  run separate -o out -s vocals "$MEDIA/stereo_44k_2s.wav"
  expect_status 0 "separate of a clean file"
  [ ! -s cmd.err ] || { cat cmd.err >&2; fail "a warning for a clean file"; }
}

# A file name that is not UTF-8 is separated like any other: status 0, the
# files under their real names, the real name in the lines for a person, and
# each byte that is not UTF-8 as U+FFFD in the JSON lines, whose text must be
# UTF-8.
case_non_utf8_name() {
  local name
  name=$(printf 'song\377')
  cp "$MEDIA/stereo_44k_2s.wav" "$name.wav"
  run separate -m "$TEST_MODELS/identity" -s vocals -o out "$name.wav"
  expect_status 0 "separate"
  expect_files "out/${name}_vocals.wav"
  LC_ALL=C grep -qF "$name.wav: 1 stem in out (vocals), " cmd.out || { cat cmd.out >&2; fail "separate: no result line"; }
  run mute -m "$TEST_MODELS/identity" --mode vocal -o "karaoke/$name.wav" "$name.wav"
  expect_status 0 "mute"
  expect_files "karaoke/$name.wav"
  LC_ALL=C grep -qF "$name.wav: vocals removed, karaoke/$name.wav written, " cmd.out \
    || { cat cmd.out >&2; fail "mute: no result line"; }
  run separate --json -m "$TEST_MODELS/identity" -s vocals -o out-json "$name.wav"
  expect_status 0 "separate --json"
  mv cmd.out separate.json
  run mute --json -m "$TEST_MODELS/identity" --mode vocal --keep-stems -o "kept/$name.wav" "$name.wav"
  expect_status 0 "mute --json"
  expect_files "out-json/${name}_vocals.wav" "kept/${name}_bass.wav"
  "$PYTHON" - <<'PY' || fail "wrong JSON lines"
import json
separate = json.loads(open("separate.json", "rb").read())
assert separate["file"] == "song\ufffd.wav", separate
assert separate["result"]["vocals"] == "out-json/song\ufffd_vocals.wav", separate
mute = json.loads(open("cmd.out", "rb").read())
assert mute["file"] == "song\ufffd.wav", mute
assert mute["result"]["path"] == "kept/song\ufffd.wav", mute
assert mute["result"]["bass"] == "kept/song\ufffd_bass.wav", mute
PY
}

# Outputs that are an input of the same command, whatever the spelling of
# either path, are refused before anything is separated or made: the song
# stays as it was and no file or folder is added.
case_input_clash() {
  local row=0
  # set-up, in a fresh folder that holds dir/song.wav | arguments | the line on stderr
  while IFS='|' read -r setup args message; do
    row=$((row + 1))
    mkdir "row$row"
    cd "row$row"
    mkdir dir
    cp "$MEDIA/stereo_44k_2s.wav" dir/song.wav
    eval "$setup"
    find . -type f -exec md5sum {} + > ../sums.txt
    find . | sort > ../before.txt
    # shellcheck disable=SC2086
    run $args
    expect_status 2 "ombrelt $args"
    [ "$(cat cmd.err)" = "$message" ] || { cat cmd.err >&2; fail "ombrelt $args: not '$message'"; }
    md5sum --quiet -c ../sums.txt || fail "ombrelt $args changed an input"
    find . ! -name 'cmd.*' | sort | cmp -s - ../before.txt || fail "ombrelt $args wrote a file"
    cd ..
  done <<'TABLE'
|mute --mode vocal -o dir/song.wav dir/song.wav|ombrelt: output dir/song.wav would overwrite the input dir/song.wav (see 'ombrelt mute --help')
cp dir/song.wav a.wav; cp a.wav a_vocals.wav|separate -o . -s vocals a.wav a_vocals.wav|ombrelt: output ./a_vocals.wav would overwrite the input a_vocals.wav (see 'ombrelt separate --help')
cp dir/song.wav a.wav; cp a.wav a_vocals.wav|separate -o . -s vocals a_vocals.wav a.wav|ombrelt: output ./a_vocals.wav would overwrite the input a_vocals.wav (see 'ombrelt separate --help')
ln dir/song.wav dir/link.wav|mute --mode vocal -o dir/link.wav dir/song.wav|ombrelt: output dir/link.wav would overwrite the input dir/song.wav (see 'ombrelt mute --help')
ln -s dir alias|mute --mode vocal -o alias/song.wav dir/song.wav|ombrelt: output alias/song.wav would overwrite the input dir/song.wav (see 'ombrelt mute --help')
|mute --mode instrumental -o dir/../dir/song.wav dir/song.wav|ombrelt: output dir/../dir/song.wav would overwrite the input dir/song.wav (see 'ombrelt mute --help')
mv dir/song.wav dir/x_instrumental.wav|mute --mode vocal -o dir/x.wav dir/x_instrumental.wav|ombrelt: output dir/x_instrumental.wav would overwrite the input dir/x_instrumental.wav (see 'ombrelt mute --help')
mv dir/song.wav dir/x_bass.wav|mute --mode vocal --keep-stems -o dir/x.wav dir/x_bass.wav|ombrelt: output dir/x_bass.wav would overwrite the input dir/x_bass.wav (see 'ombrelt mute --help')
cp dir/song.wav dir/.song_vocals.wav.7.tmp|separate -o dir -s vocals dir/song.wav dir/.song_vocals.wav.7.tmp|ombrelt: output dir/.song_vocals.wav.7.tmp would overwrite the input dir/.song_vocals.wav.7.tmp (see 'ombrelt separate --help')
TABLE
  # Beside the input under a name of its own, OUT is written.
  cd row1
  run mute --mode vocal -o dir/karaoke.wav dir/song.wav
  expect_status 0 "mute beside its input"
  expect_files dir/karaoke.wav
  cmp -s dir/song.wav "$MEDIA/stereo_44k_2s.wav" || fail "mute beside its input changed it"
}

# Each --format, and each extension of a mute's OUT, gives files of its
# codec and sample type.
case_formats() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  probe_format() {  # FILE -> "codec sample_fmt"
    ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_fmt \
      -of default=nw=1:nk=1 "$1" | tr '\n' ' '
  }
  # --format | file extension | codec | sample format
  while IFS='|' read -r format ext codec sample_fmt; do
    run separate -m "${set_dir:-$TEST_MODELS/identity}" --format "$format" -s vocals -o "sep-$format" song.wav
    expect_status 0 "separate --format $format"
    expect_files "sep-$format/song_vocals.$ext"
    [ "$(probe_format "sep-$format/song_vocals.$ext")" = "$codec $sample_fmt " ] \
      || fail "--format $format wrote $(probe_format "sep-$format/song_vocals.$ext")"
  done <<'TABLE'
wav16|wav|pcm_s16le|s16
wav24|wav|pcm_s24le|s32
wav32f|wav|pcm_f32le|flt
flac|flac|flac|s16
flac24|flac|flac|s32
TABLE
  # OUT | --format | codec | sample format
  while IFS='|' read -r out format codec sample_fmt; do
    run mute -m "${set_dir:-$TEST_MODELS/identity}" --mode vocal --keep-stems -o "$out" ${format:+--format "$format"} song.wav
    expect_status 0 "mute -o $out ${format:+--format $format}"
    [ "$(probe_format "$out")" = "$codec $sample_fmt " ] || fail "mute -o $out wrote $(probe_format "$out")"
    # The stems beside OUT come in OUT's format, under the library's own
    # extension for it.
    ext=${out##*.}
    stem="${out%.*}_bass.${ext,,}"
    [ "$(probe_format "$stem")" = "$codec $sample_fmt " ] || fail "$stem: $(probe_format "$stem")"
  done <<'TABLE'
m16/out.wav||pcm_s16le|s16
m24/out.wav|wav24|pcm_s24le|s32
m32/out.wav|wav32f|pcm_f32le|flt
f16/out.flac||flac|s16
f24/out.flac|flac24|flac|s32
upper/OUT.FLAC||flac|s16
TABLE
}

# --sum-to-mix: with the identity models every stem is the whole song
# unless the song is shared out between them. The parts must then add up to
# the song: the four stems of separate, and what mute keeps plus what it
# removes.
case_sum_to_mix() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  identity="$TEST_MODELS/identity"
  # option | whether the parts add up to the song
  while IFS='|' read -r option adds_up; do
    rm -rf stems parts
    run separate -m "$identity" $option -s vocals,other,bass,drums song.wav
    expect_status 0 "separate $option"
    run mute -m "$identity" $option --mode vocal -o parts/rest.wav song.wav
    expect_status 0 "mute vocal $option"
    run mute -m "$identity" $option --mode instrumental -o parts/voice.wav song.wav
    expect_status 0 "mute instrumental $option"
    for parts in "stems" "parts/rest.wav parts/voice.wav"; do
      # shellcheck disable=SC2086
      if "$PYTHON" "$HERE/check_stem_sum.py" song.wav $parts > check.txt 2>&1; then result=yes; else result=no; fi
      [ "$result" = "$adds_up" ] || { cat check.txt >&2; fail "${option:-no option}: $parts add up: $result"; }
    done
  done <<'TABLE'
--sum-to-mix|yes
--wiener|yes
|no
TABLE
}

# An htdemucs set gives its stems whole: sharing the song out between them
# (--sum-to-mix, --wiener), or laying its windows out otherwise (--overlap),
# is a usage error with the library's reason, by separate and mute alike,
# said once for all the files and before any model loads (the set's models
# here are broken, its manifest whole), and nothing is written, no folder
# made.
case_htdemucs_refused_modes() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  cp song.wav other.wav
  cp -r "${set_dir:-$TEST_MODELS/htdemucs-reduced}" set
  for model in set/*.onnx; do echo 'not a model' > "$model"; done
  # command | arguments | the library's reason
  while IFS='|' read -r command args reason; do
    # shellcheck disable=SC2086
    run $command $args -m set song.wav
    expect_status 2 "$command $args"
    [ "$(cat cmd.err)" = "ombrelt: htdemucs models do not support $reason (see 'ombrelt $command --help')" ] \
      || { cat cmd.err >&2; fail "$command $args: not the library's reason, once"; }
    [ "$(ls -A | sort | tr '\n' ' ')" = "cmd.err cmd.out other.wav set song.wav " ] \
      || { ls -A >&2; fail "$command $args left something behind"; }
  done <<'TABLE'
separate|-o new/out --sum-to-mix|sum_to_mix
separate|-o new/out --wiener -s vocals other.wav|wiener
separate|-o new/out --sum-to-mix --wiener other.wav|wiener
separate|-o new/out --overlap 2|overlap
separate|-o new/out --overlap 3 --wiener|wiener
mute|--mode vocal -o new/karaoke.wav --sum-to-mix|sum_to_mix
mute|--mode instrumental -o new/voice.wav --wiener|wiener
TABLE
}

# --models beats $OMBRELT_MODELS, which beats the default set.
case_model_dir() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  OMBRELT_MODELS="$work/nowhere" run separate -s bass song.wav
  expect_status 1 "OMBRELT_MODELS naming no models"
  expect_no_file stems
  OMBRELT_MODELS="$work/nowhere" run separate --models "$MODELS" -s bass song.wav
  expect_status 0 "--models over OMBRELT_MODELS"
  OMBRELT_MODELS="$work/nowhere" run version
  expect_line cmd.out "models  $work/nowhere"
}

# A value without a slash that is no folder here names a set: in the user's
# data directory, then beside the default set (see the install case for an
# installed tree); "default" is the default set. A set may lack models: it
# serves the stems whose models it has. Each failure says what is wrong and
# never asks for the option just given.
case_model_names() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  export XDG_DATA_HOME="$work/data"
  sets="$XDG_DATA_HOME/tavrin-ombrelt/models"
  # stopped: a download that stopped, of a set scripts/get-models.sh does not get
  mkdir -p "$sets/mine" "$sets/half" "$sets/umxhq/.download" "$sets/stopped/.download" "$sets/empty" nosuch
  cp "$MODELS"/umxl_*.onnx "$sets/mine/"
  cp "$MODELS/umxl_vocals.onnx" "$sets/half/"
  local lacks="ombrelt: song.wav: model folder" again="run scripts/get-models.sh umxhq again"
  local unfinished="it holds no model yet, only an unfinished download"

  # arguments of separate (each ends in song.wav) | exit status | a line on stderr
  while IFS='|' read -r args want line; do
    # shellcheck disable=SC2086
    run separate $args song.wav
    expect_status "$want" "separate $args"
    [ -z "$line" ] || expect_line cmd.err "$line"
    if [ "$want" -ne 0 ] && grep -q -- '--models\|OMBRELT_MODELS' cmd.err; then
      cat cmd.err >&2
      fail "separate $args: advice to give what was given"
    fi
  done <<TABLE
-m mine -s bass|0|
-m default -s bass|0|
-m half -s vocals|0|
-m $TEST_MODELS/missing_bass -s vocals,drums|0|
-m $TEST_MODELS/missing_bass -s bass|1|$lacks $TEST_MODELS/missing_bass lacks umxl_bass.onnx, needed for bass
-m $TEST_MODELS/missing_bass -s vocals --sum-to-mix|1|$lacks $TEST_MODELS/missing_bass lacks umxl_bass.onnx, needed for sum_to_mix
-m half|1|$lacks $sets/half lacks umxl_other.onnx, needed for other
-m $work/nowhere|1|ombrelt: model folder $work/nowhere does not exist
-m $work/song.wav|1|ombrelt: model folder $work/song.wav is not a folder
-m nosuch|1|ombrelt: model folder nosuch holds no stem model (umxl_vocals.onnx, umxl_other.onnx, umxl_bass.onnx or umxl_drums.onnx)
-m umxhq|1|ombrelt: model set 'umxhq' in $sets/umxhq is incomplete: $again
-m stopped|1|ombrelt: model set 'stopped' in $sets/stopped is incomplete: $unfinished
-m umxl|1|ombrelt: no model set 'umxl' in ./umxl, $sets/umxl or $MODELS/umxl; the sets there are: half (only vocals), mine, stopped (incomplete: $unfinished), umxhq (incomplete: $again); get it with 'scripts/get-models.sh umxl' from the tavrin-ombrelt sources
-m empty|1|ombrelt: no model set 'empty' in ./empty, $sets/empty or $MODELS/empty; the sets there are: half (only vocals), mine, stopped (incomplete: $unfinished), umxhq (incomplete: $again); scripts/get-models.sh from the tavrin-ombrelt sources gets umxhq, umxl, htdemucs, htdemucs_ft, htdemucs_6s, scnet or scnet_large
TABLE

  # value of --models or OMBRELT_MODELS | the models line of 'ombrelt version'
  while IFS='|' read -r value line; do
    OMBRELT_MODELS="$value" run version
    expect_line cmd.out "$line"
  done <<TABLE
mine|models  $sets/mine
default|models  $MODELS
half|models  $sets/half
umxhq|models  umxhq: incomplete: $again
stopped|models  stopped: incomplete: $unfinished
umxl|models  umxl: no such set (scripts/get-models.sh umxl gets it)
empty|models  empty: no such set
TABLE
  expect_line cmd.out "sets    $sets: half (only vocals), mine, stopped (incomplete: $unfinished), umxhq (incomplete: $again)"

  # A relative XDG_DATA_HOME is ignored, as the XDG rules say.
  mkdir -p home/.local/share/tavrin-ombrelt/models
  XDG_DATA_HOME=data HOME="$work/home" run version
  expect_line cmd.out "sets    $work/home/.local/share/tavrin-ombrelt/models: none yet (scripts/get-models.sh gets umxhq, umxl, htdemucs, htdemucs_ft, htdemucs_6s, scnet or scnet_large)"
}

# 'ombrelt version' names the family of the set in use, in its line and in
# its JSON, and marks the sets of the htdemucs family in its list; a set that
# is not found has none.
case_model_families() {
  export XDG_DATA_HOME="$work/data"
  sets="$XDG_DATA_HOME/tavrin-ombrelt/models"
  mkdir -p "$sets"
  cp -r "$TEST_MODELS/identity" "$sets/mine"
  cp -r "$TEST_MODELS/htdemucs-reduced" "$sets/one"
  cp -r "$TEST_MODELS/htdemucs-reduced-bag" "$sets/bag"
  cp -r "$TEST_MODELS/htdemucs-gains-6s" "$sets/six"
  # value of OMBRELT_MODELS | the family (none: not found)
  while IFS='|' read -r value family; do
    OMBRELT_MODELS="$value" run version
    expect_status 0 "version with $value"
    if [ -n "$family" ]; then
      expect_line cmd.out "family  $family"
    elif grep -q '^family' cmd.out; then
      cat cmd.out >&2; fail "a family for $value, which is no set"
    fi
    OMBRELT_MODELS="$value" run version --json
    "$PYTHON" -c 'import json, sys; f = json.load(open("cmd.out"))["family"]; sys.exit(f != (sys.argv[1] or None))' \
      "$family" || { cat cmd.out >&2; fail "version --json with $value: not family '$family'"; }
  done <<TABLE
mine|umx
one|htdemucs
bag|htdemucs
$TEST_MODELS/htdemucs-scaled|htdemucs
default|umx
nosuch|
TABLE
  run version
  expect_line cmd.out "sets    $sets: bag (htdemucs), mine, one (htdemucs), six (htdemucs)"
  # Each set's stems, in its order: the names -s takes.
  expect_line cmd.out "stems   bag: drums, bass, other, vocals"
  expect_line cmd.out "        mine: vocals, other, bass, drums"
  expect_line cmd.out "        six: drums, bass, other, vocals, guitar, piano"
  run version --json
  "$PYTHON" -c 'import json, sys; s = json.load(open("cmd.out"))["set_stems"]; sys.exit(s["six"] != ["drums", "bass", "other", "vocals", "guitar", "piano"] or s["mine"][0] != "vocals")' \
    || { cat cmd.out >&2; fail "version --json: not each set's stems"; }
}

# Mute keeps vocals or the rest of any set that has vocals and other stems:
# --keep-stems writes every stem of the set but vocals beside OUT. A set
# without vocals is refused before anything loads.
case_mute_sets() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  # set | mode and options | the files written
  while IFS='|' read -r set args files; do
    rm -rf out
    # shellcheck disable=SC2086
    run mute -m "$TEST_MODELS/$set" $args -o out/x.wav song.wav
    expect_status 0 "mute -m $set $args"
    [ "$(ls -A out | sort | tr '\n' ' ')" = "$files " ] || { ls -A out >&2; fail "mute -m $set $args: not $files"; }
  done <<'TABLE'
htdemucs-gains-6s|--mode vocal|x.wav
htdemucs-gains-6s|--mode vocal --keep-stems|x.wav x_bass.wav x_drums.wav x_guitar.wav x_other.wav x_piano.wav
htdemucs-gains-6s|--mode instrumental|x.wav
htdemucs-pair|--mode vocal --keep-stems|x.wav x_accompaniment.wav
identity|--mode vocal --keep-stems|x.wav x_bass.wav x_drums.wav x_other.wav
TABLE
  # A set of one stem, drums: nothing to keep apart.
  mkdir drums_only
  "$PYTHON" - "$TEST_MODELS/htdemucs-pair" drums_only <<'PY'
import json, shutil, sys
source, target = sys.argv[1:]
manifest = json.load(open(f"{source}/manifest.json"))
for member in manifest["models"]:
    shutil.copy(f"{source}/{member['file']}", target)
manifest["sources"] = ["drums", "bass"]
json.dump(manifest, open(f"{target}/manifest.json", "w"))
PY
  # mode and options | the set's refusal
  while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run mute -m drums_only $args -o out/x.wav song.wav
    expect_status 2 "mute $args on a set without vocals"
    expect_line cmd.err "ombrelt: mute needs a set with vocals and other stems: the set has no stem '$message' (see 'ombrelt mute --help')"
  done <<'TABLE'
--mode vocal|instrumental
--mode vocal --keep-stems|instrumental
--mode instrumental|vocals
TABLE
}

# A terminal gets a progress bar while a file runs, then the result; with
# --json it gets no bar.
case_live_line() {
  command -v script >/dev/null || { echo "no script(1): skipped"; exit 0; }
  cp "$MEDIA/stereo_44k_10s.wav" song.wav
  script -qec "'$OMBRELT' separate -s vocals song.wav" /dev/null > tty.txt || fail "separate on a terminal"
  grep -q 'separating song.wav \[[#.]*\] *[0-9]*%  .* left' tty.txt || { cat -v tty.txt >&2; fail "no progress bar"; }
  grep -q 'song.wav: 1 stem in stems (vocals)' tty.txt || { cat -v tty.txt >&2; fail "no result line"; }
  script -qec "'$OMBRELT' separate --json -s vocals song.wav" /dev/null > tty.txt || fail "separate --json on a terminal"
  if grep -q 'separating' tty.txt; then cat -v tty.txt >&2; fail "a bar with --json"; fi
  grep -q '^{"file":"song.wav","ok":true' tty.txt || { cat -v tty.txt >&2; fail "no JSON line"; }
}

# --jobs 2 writes the same files as --jobs 1, byte for byte, with one whole
# line for each file and the same exit status rules.
case_jobs() {
  cp "$MEDIA/stereo_44k_10s.wav" a.wav
  cp "$MEDIA/stereo_2s.flac" b.flac
  cp "$MEDIA/video_only.mp4" bad.mp4
  cp "$MEDIA/mono_48k_2s.mp3" c.mp3
  # The outputs in the set's order: its manifest's sources for a converted set.
  order="vocals, other, bass, drums, instrumental"
  [ -z "$set_dir" ] || order=$("$PYTHON" -c 'import json, sys; print(", ".join(json.load(open(sys.argv[1] + "/manifest.json"))["sources"] + ["instrumental"]))' "$set_dir")
  for jobs in 1 2; do
    run separate ${set_dir:+-m "$set_dir"} --jobs "$jobs" -o "out$jobs" a.wav b.flac bad.mp4 c.mp3
    expect_status 1 "--jobs $jobs with a bad file"
    expect_line cmd.err "ombrelt: no audio stream in bad.mp4"
    expect_line cmd.err "ombrelt: 1 of 4 files failed"
    [ "$(lines cmd.out)" -eq 3 ] || { cat cmd.out >&2; fail "--jobs $jobs: not a line per good file"; }
    for f in a.wav b.flac c.mp3; do
      grep -q "^$f: 5 stems in out$jobs ($order), [0-9.]* s of audio in [0-9.]* s, [0-9.]*x real time\$" cmd.out \
        || { cat cmd.out >&2; fail "--jobs $jobs: no whole line for $f"; }
    done
  done
  [ "$(ls out1 | wc -l)" -eq 15 ] || fail "--jobs 1 did not write 15 stems"
  diff -r out1 out2 || fail "--jobs 2 wrote other stems than --jobs 1"
  run separate ${set_dir:+-m "$set_dir"} --jobs 2 --json -o out-json a.wav b.flac c.mp3
  expect_status 0 "--jobs 2 --json"
  "$PYTHON" -c '
import json, sys
files = sorted(json.loads(line)["file"] for line in open("cmd.out"))
assert files == ["a.wav", "b.flac", "c.mp3"], files' || { cat cmd.out >&2; fail "--jobs 2 --json lines"; }
}

# FFmpeg's own lines about a damaged input show only with -v.
case_verbose() {
  # Garbage in the middle of an MP3: the decoder complains and goes on.
  "$PYTHON" - "$MEDIA/mono_48k_2s.mp3" damaged.mp3 <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], "rb").read())
rng = random.Random(3)
for i in range(len(data) // 3, len(data) // 3 + 600):
    data[i] = rng.randrange(256)
open(sys.argv[2], "wb").write(data)
PY
  # options | whether FFmpeg's lines show
  while IFS='|' read -r options shown; do
    # shellcheck disable=SC2086
    run separate -m "$TEST_MODELS/identity" -s vocals $options damaged.mp3
    expect_status 0 "separate $options of a damaged MP3"
    if grep -q '^\[mp3[a-z]* @' cmd.err; then result=yes; else result=no; fi
    [ "$result" = "$shown" ] || { cat cmd.err >&2; fail "separate ${options:-without -v}: FFmpeg lines shown: $result"; }
  done <<'TABLE'
|no
-v|yes
--verbose|yes
TABLE
}

# A command that fails takes back the folders it made for its outputs,
# and only those: a folder that was there before, or one that holds
# anything, stays.
case_failure_leaves_no_folder() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  ffmpeg -nostdin -v error -f lavfi -i "sine=d=0.05" -ac 2 short.wav
  mkdir there
  find . -type d | sort > before.txt
  # arguments (song.wav is good, short.wav too short to separate)
  while read -r args; do
    # shellcheck disable=SC2086
    run $args
    expect_status 1 "ombrelt $args"
    find . -type d | sort | cmp -s - before.txt \
      || { find . -type d >&2; fail "ombrelt $args left a folder behind"; }
  done <<'TABLE'
separate -o new/deep missing.wav
separate -o there/new/deep short.wav
separate -j 2 -o new/deep short.wav missing.wav
mute --mode vocal -o new/deep/out.wav missing.wav
mute --mode instrumental -o there/new/out.wav short.wav
TABLE
  run separate -s vocals -o new/deep song.wav missing.wav
  expect_status 1 "one good file, one missing"
  expect_files new/deep/song_vocals.wav
  # A full disk: a tmpfs of 64 KiB in a mount namespace of its own, where
  # the folders are made but no stem fits. Skipped where namespaces are not
  # allowed.
  mkdir disk
  if unshare -rm true 2>/dev/null; then
    unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs disk || exit 9
      "$0" separate -s vocals -o disk/new/deep song.wav > cmd.out 2> cmd.err
      echo $? > full.status; find disk > full.txt' "$OMBRELT"
    [ "$(cat full.status)" = 1 ] || { cat cmd.err >&2; fail "a full disk: status $(cat full.status)"; }
    [ "$(cat full.txt)" = disk ] || { cat full.txt >&2; fail "a full disk left a folder behind"; }
  else
    echo "no mount namespace: the full disk skipped"
  fi
}

# The runtime records nothing about whoever runs the command: with HOME an
# empty folder, or one that cannot be made (its parent is a file), separate
# and mute leave HOME and the current folder empty and print nothing on
# stderr.
case_no_traces() {
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  touch file
  # HOME (in the test's folder) | command and output. Float stems: the
  # identity set's instrumental mix, three times the song, would be clipped
  # in 16 bits, and the line saying so is no trace.
  while IFS='|' read -r home args; do
    rm -rf cwd out home && mkdir cwd home
    set +e
    # shellcheck disable=SC2086
    (cd cwd && HOME="$work/$home" "$OMBRELT" $args -m "$TEST_MODELS/identity" ../song.wav \
      > ../cmd.out 2> ../cmd.err)
    status=$?
    set -e
    expect_status 0 "HOME=$home ombrelt $args"
    [ ! -s cmd.err ] || { cat cmd.err >&2; fail "HOME=$home ombrelt $args wrote to stderr"; }
    [ -z "$(ls -A cwd)" ] || { find cwd >&2; fail "HOME=$home ombrelt $args left files in ."; }
    [ -z "$(ls -A home)" ] || { find home >&2; fail "ombrelt $args left files in HOME"; }
    [ -f file ] && [ ! -s file ] || fail "HOME=$home ombrelt $args wrote into a file"
  done <<'TABLE'
home|separate --format wav32f -o ../out
home|mute --mode vocal --format wav32f -o ../out/karaoke.wav
file/home|separate --format wav32f -o ../out
file/home|mute --mode vocal --format wav32f -o ../out/karaoke.wav
TABLE
}

# Ctrl-C: the files running end without a trace, the folders made for
# them included, no further file starts, one line says so and the status is
# 130.
case_interrupt() {
  ffmpeg -nostdin -v error -f lavfi -i "sine=f=220:d=90" -ac 2 long.wav
  for f in a b c; do ln long.wav "$f.wav"; done
  # --jobs | the files running when Ctrl-C comes
  while IFS='|' read -r jobs running; do
    # Job control gives the command a SIGINT that is not ignored, as a
    # terminal's Ctrl-C would.
    set -m
    "$OMBRELT" separate ${set_dir:+-m "$set_dir"} --json --jobs "$jobs" -o new/out a.wav b.wav c.wav \
      < /dev/null > cmd.out 2> cmd.err &
    pid=$!
    set +m
    # Running means writing the hidden temporaries of its stems.
    for _ in $(seq 1200); do
      started=0
      for f in $running; do
        if compgen -G "new/out/.${f}_vocals.wav.*.tmp" > /dev/null; then started=$((started + 1)); fi
      done
      [ "$started" -eq "$(echo "$running" | wc -w)" ] && break
      sleep 0.05
    done
    [ "$started" -eq "$(echo "$running" | wc -w)" ] || { kill "$pid"; fail "--jobs $jobs: $running never ran"; }
    kill -INT "$pid"
    set +e
    wait "$pid"
    status=$?
    set -e
    expect_status 130 "--jobs $jobs, interrupted"
    [ "$(cat cmd.err)" = "ombrelt: interrupted" ] || { cat cmd.err >&2; fail "--jobs $jobs: not the one line"; }
    [ ! -e new ] || { find new >&2; fail "--jobs $jobs: files or folders left behind"; }
    # The files running say they were cancelled; the others never started.
    "$PYTHON" -c '
import json, sys
lines = [json.loads(l) for l in open("cmd.out")]
assert sorted(l["file"] for l in lines) == sorted(f + ".wav" for f in sys.argv[1].split()), lines
assert all(l == {"file": l["file"], "ok": False, "error": "cancelled"} for l in lines), lines' "$running" \
      || { cat cmd.out >&2; fail "--jobs $jobs: wrong lines"; }
  done <<'TABLE'
1|a
2|a b
TABLE
}

# A kill (SIGKILL: no handler runs) while the stems are being written, part
# of each on disk: no stem is left under its final name, only the hidden
# temporaries, which the next run into the folder removes as it writes its
# own, for another song too.
case_killed() {
  ffmpeg -nostdin -v error -f lavfi -i "sine=f=220:d=30" -ac 2 song.wav
  "$OMBRELT" separate ${set_dir:+-m "$set_dir"} -o out song.wav < /dev/null > cmd.out 2> cmd.err &
  pid=$!
  # Partly written: a temporary that holds samples.
  partial=
  for _ in $(seq 1200); do
    partial=$(find out -name '.song_vocals.wav.*.tmp' -size +1k 2>/dev/null | head -n 1 || true)
    [ -n "$partial" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  [ -n "$partial" ] || { kill -KILL "$pid" 2>/dev/null || true; cat cmd.err >&2; fail "no stem was ever partly written"; }
  kill -KILL "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
  [ "$status" -eq 137 ] || fail "the command ended by itself (status $status) before the kill"
  if ls out | grep -q .; then ls -A out >&2; fail "a stem under its final name after a kill"; fi
  ls -A out | grep -qx '\.song_[a-z]*\.wav\.[0-9]*\.tmp' || { ls -A out >&2; fail "no temporaries after a kill"; }
  cp "$MEDIA/stereo_44k_2s.wav" other.wav
  run separate ${set_dir:+-m "$set_dir"} -o out other.wav
  expect_status 0 "the run after a kill"
  [ "$(ls -A out | sort | tr '\n' ' ')" = \
    "other_bass.wav other_drums.wav other_instrumental.wav other_other.wav other_vocals.wav " ] \
    || { ls -A out >&2; fail "the run after a kill left the temporaries or lacks stems"; }
}

# The default models meet the model contract and separate a 30-second song
# into four stems that add up to the mixture within 16-bit rounding.
case_default_models_sum() {
  "$PYTHON" "$HERE/check_default_models.py" "$MODELS"
  "$PYTHON" "$TOOLS/make_demo_song.py" song
  run separate -o stems song/demo_song.wav
  expect_status 0 "separating the demo song"
  "$PYTHON" "$HERE/check_stem_sum.py" song/demo_song.wav stems
}

# An installed tree: the command separates with the installed models, and a
# small program finds the library through pkg-config and find_package.
case_install() {
  prefix="$work/prefix"
  cmake --install "$BUILD_DIR" --prefix "$prefix" > install.log || { cat install.log >&2; fail "install"; }
  for f in lib/libtavrin-ombrelt.so lib/libtavrin-ombrelt.so.1 lib/libtavrin-ombrelt-session.so.1 \
           lib/tavrin-ombrelt/libonnxruntime.so.1 \
           lib/tavrin-ombrelt/libyyjson.so.0 include/ombrelt.h bin/ombrelt lib/pkgconfig/tavrin-ombrelt.pc \
           lib/cmake/tavrin-ombrelt/tavrin-ombrelt-config.cmake \
           share/tavrin-ombrelt/models/umxl_vocals.onnx share/doc/tavrin-ombrelt/LICENSE \
           share/doc/tavrin-ombrelt/THIRD-PARTY.md; do
    [ -e "$prefix/$f" ] || fail "$f was not installed"
  done
  # The bundled runtime stays out of lib/, where the loader would give it to
  # every program of the system in place of their own ONNX Runtime.
  for f in "$prefix"/lib/libonnxruntime* "$prefix"/lib/libyyjson*; do
    [ ! -e "$f" ] || fail "$f is in the system's library directory"
  done
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  "$prefix/bin/ombrelt" separate -o out song.wav > out.txt || fail "the installed command failed"
  expect_files out/song_instrumental.wav
  "$prefix/bin/ombrelt" version > version.txt
  expect_line version.txt "models  $prefix/share/tavrin-ombrelt/models"
  # A set installed beside the default one is found by name, after a user
  # set of the same name.
  installed_set="$prefix/share/tavrin-ombrelt/models/studio"
  mkdir -p "$installed_set" "$work/data/tavrin-ombrelt/models"
  cp "$prefix"/share/tavrin-ombrelt/models/*.onnx "$installed_set/"
  export XDG_DATA_HOME="$work/data"
  OMBRELT_MODELS=studio "$prefix/bin/ombrelt" version > version.txt
  expect_line version.txt "models  $installed_set"
  expect_line version.txt "        $prefix/share/tavrin-ombrelt/models: studio"
  "$prefix/bin/ombrelt" separate -m studio -s vocals -o out-studio song.wav > out.txt \
    || fail "the installed command with an installed set"
  expect_files out-studio/song_vocals.wav
  cp -r "$installed_set" "$work/data/tavrin-ombrelt/models/"
  OMBRELT_MODELS=studio "$prefix/bin/ombrelt" version > version.txt
  expect_line version.txt "models  $work/data/tavrin-ombrelt/models/studio"
  unset XDG_DATA_HOME
  # Everything the command loads of this project comes from the prefix: the
  # session library, not the seven-function one.
  ldd "$prefix/bin/ombrelt" > ldd.txt
  if grep -q 'libtavrin-ombrelt\.so' ldd.txt; then cat ldd.txt >&2; fail "the command loads libtavrin-ombrelt"; fi
  # lib | where it comes from
  while IFS='|' read -r lib dir; do
    grep -qF "$lib => $prefix/$dir/$lib" ldd.txt || { cat ldd.txt >&2; fail "$lib not from $dir"; }
  done <<'TABLE'
libtavrin-ombrelt-session.so.1|bin/../lib
libonnxruntime.so.1|bin/../lib/tavrin-ombrelt
libyyjson.so.0|bin/../lib/tavrin-ombrelt
TABLE

  cp "$HERE/../support/init_version_app.c" consumer.c
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  libdir=$(pkg-config --variable=libdir tavrin-ombrelt)
  # shellcheck disable=SC2086,SC2046
  cc $SANITIZE_FLAGS consumer.c $(pkg-config --cflags --libs tavrin-ombrelt) -Wl,-rpath,"$libdir" \
     -o consumer-pc || fail "building against pkg-config"
  [ "$(./consumer-pc "$(pkg-config --variable=modelsdir tavrin-ombrelt)")" = 1.0.0 ] \
    || fail "the pkg-config consumer"
  [ "$(pkg-config --variable=license tavrin-ombrelt)" = MIT ] || fail "no licence in the .pc file"

  mkdir cm
  cat > cm/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(tavrin-ombrelt 1.0 REQUIRED)
add_executable(consumer ../consumer.c)
target_link_libraries(consumer PRIVATE tavrin-ombrelt::tavrin-ombrelt)
file(WRITE "${CMAKE_BINARY_DIR}/models_dir.txt" "${TAVRIN_OMBRELT_MODELS_DIR}")
file(WRITE "${CMAKE_BINARY_DIR}/license.txt" "${TAVRIN_OMBRELT_LICENSE}")
CM
  cmake -S cm -B cm/build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$SANITIZE_FLAGS" \
    > cmake.log 2>&1 || { cat cmake.log >&2; fail "find_package"; }
  cmake --build cm/build >> cmake.log 2>&1 || { cat cmake.log >&2; fail "building against find_package"; }
  [ "$(cm/build/consumer "$(cat cm/build/models_dir.txt)")" = 1.0.0 ] || fail "the find_package consumer"
  [ "$(cat cm/build/license.txt)" = MIT ] || fail "no licence in the CMake package"
}

"case_${1:?usage: cli_test.sh CASE [SET]}"
echo "ok: $1"
