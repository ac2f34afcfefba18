#!/usr/bin/env bash
# What `ombrelt serve` costs beside `ombrelt separate` on the same song and
# set: the time from the upload's first byte to the song's "done" (upload
# and queue included) for the first song (which loads the set's models, as
# the command does) and for the same song again (the models loaded), the
# time of the ZIP of every stem, and the server's peak memory, against the
# command's own time and peak. Songs of 60 s and
# 10 minutes, the default set; each song the command first, then the
# server, in one run on one machine, so that they meet the same load.
#
#   bench/serve.sh [BUILD]      (default build/, as scripts/build.sh makes it)
#
# SERVE_WORK  where the songs and files go (default build-bench-serve/ in the
#             checkout). The table goes to SERVE_WORK/serve-results.md.
# Asserts nothing; a fresh server for each song, so that its peak is that
# song's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
ombrelt=$build/cli/ombrelt
work=${SERVE_WORK:-$here/build-bench-serve}
mkdir -p "$work"
cd "$work"
results=serve-results.md

server_pid=
stop_server() { [ -z "$server_pid" ] || kill -TERM "$server_pid" 2>/dev/null || true; wait 2>/dev/null || true; server_pid=; }
trap stop_server EXIT

# Seconds since the epoch, to the millisecond.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

{
  echo "| song | command: wall s | command: peak MiB | serve, first song: upload to done s | serve, again: upload to done s | serve: of which upload s | serve: ZIP of the stems s (MB) | serve: peak MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
} > "$results"

# Uploads $song to the server at $url and waits for song $1: sets upload_s
# and done_s.
run_song() {
  local id=$1 start uploaded
  start=$(now)
  curl -s "${auth[@]}" -H "Content-Type: application/octet-stream" --data-binary "@$song" \
    "${url}api/songs?name=$song&set=default" > upload.json
  uploaded=$(now)
  rm -f song.json
  until grep -q '"state":"\(done\|failed\|cancelled\)"' song.json 2>/dev/null; do
    sleep 0.2
    curl -s "${auth[@]}" "${url}api/songs/$id" > song.json
  done
  grep -q '"state":"done"' song.json || { echo "bench/serve.sh: the song did not separate: $(cat song.json)" >&2; exit 1; }
  upload_s=$(elapsed "$start" "$uploaded")
  done_s=$(elapsed "$start" "$(now)")
}

for seconds in 60 600; do
  song=song_$seconds.mp3
  "$here/bench/make_input.sh" "$seconds" "$song"
  rm -rf stems
  /usr/bin/time -f "%e %M" -o command.time "$ombrelt" separate -o stems "$song" >/dev/null 2>&1
  read -r command_wall command_kib < command.time

  mkdir -p tmp && rm -rf tmp/*
  TMPDIR=$work/tmp "$ombrelt" serve > serve.out 2> serve.err &
  server_pid=$!
  for _ in $(seq 100); do grep -q "open http" serve.out 2>/dev/null && break; sleep 0.1; done
  url=$(sed -n 's/^ombrelt serve: open \(http[^?]*\)?token=\(.*\)$/\1/p' serve.out)
  token=$(sed -n 's/^.*?token=\(.*\)$/\1/p' serve.out)
  auth=(-H "X-Ombrelt-Token: $token")
  run_song 1
  first_s=$done_s
  run_song 2
  zip_start=$(now)
  curl -s "${auth[@]}" -o stems.zip "${url}api/songs/1/all.zip"
  zip_end=$(now)
  zip_mb=$(awk -v b="$(stat -c %s stems.zip)" 'BEGIN { printf "%.0f", b / 1e6 }')
  serve_kib=$(awk '/^VmHWM/ { print $2 }' "/proc/$server_pid/status")
  stop_server
  printf '| %s s | %.1f | %d | %s | %s | %s | %s (%s) | %d |\n' "$seconds" "$command_wall" \
    $((command_kib / 1024)) "$first_s" "$done_s" "$upload_s" \
    "$(elapsed "$zip_start" "$zip_end")" "$zip_mb" $((serve_kib / 1024)) >> "$results"
  rm -f song.json stems.zip
done
cat "$results"
