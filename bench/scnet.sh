#!/usr/bin/env bash
# Benchmark of the scnet family beside htdemucs, end to end: `ombrelt
# separate` of a song, all five outputs, each run in a fresh process under
# /usr/bin/time (wall seconds, times real time, CPU seconds, peak RSS), for
# scnet and scnet_large, float and 8-bit weights, at overlap 4 (the
# published procedure, the default) and 2, and the full-size htdemucs set,
# in one run, so that every row meets the machine in the same state. The
# goals of the family are checked against the rows at the end.
#
# The sets are converted from random weights of the full published
# structure (tools/scnet/random_checkpoint.py and convert_set.py; for
# htdemucs tools/htdemucs/make_package.py and convert_set.py) into the
# build directory (BUILD_DIR/scnet-sets/<digest of tools/>), the 8-bit sets
# from the same checkpoints as the float ones: time and memory do not depend
# on the weights' values.
#
#   bench/scnet.sh [BUILD_DIR]          (default build-bench-scnet/ in the checkout)
#
# SCNET_LENGTHS   song lengths in seconds (default 60; several show whether
#                 the peak memory follows the song's length)
# SCNET_SETS      any of "htdemucs scnet scnet-int8 scnet_large scnet_large-int8"
#                 (default all)
# SCNET_OVERLAPS  the scnet sets' overlaps (default "4 2")
#
# Disk: about 42 MB (scnet) and 169 MB (scnet_large) of checkpoint and as
# much again per converted set, 169 MB for htdemucs and its package. The
# tables are also written to BUILD_DIR/scnet-results.md. The benchmark
# asserts nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build-bench-scnet}
lengths=${SCNET_LENGTHS:-60}
wanted=${SCNET_SETS:-htdemucs scnet scnet-int8 scnet_large scnet_large-int8}
overlaps=${SCNET_OVERLAPS:-4 2}
python=/usr/bin/python3

# The project's default build type, as scripts/build.sh makes the library.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrelt

# The sets are kept under a digest of the tools that make them: a set made
# by an earlier converter is not reused.
made_by=$(find "$here/tools" -name '*.py' -print0 | sort -z | xargs -0 cat | sha256sum | cut -c1-12)
sets=$build/scnet-sets/$made_by
mkdir -p "$sets/checkpoints"
# make_scnet_set NAME CONFIG [--int8]: the set NAME from the random
# checkpoint of CONFIG (seed 1, shared by the float and the 8-bit set),
# kept once complete.
make_scnet_set() {
  local name=$1 config=$2 checkpoint=$sets/checkpoints/$2.ckpt
  shift 2
  [ -f "$sets/$name/manifest.json" ] && return 0
  [ -s "$checkpoint" ] \
    || "$python" -B "$here/tools/scnet/random_checkpoint.py" "$checkpoint" --config "$config" --seed 1
  "$python" -B "$here/tools/scnet/convert_set.py" "$sets/$name" "$checkpoint" "$@"
}
# The htdemucs set of bench/htdemucs.sh: one full-size package, the
# published window.
make_htdemucs_set() {
  local package=$sets/checkpoints/htdemucs.th
  [ -f "$sets/htdemucs/manifest.json" ] && return 0
  [ -s "$package" ] || "$python" -B "$here/tools/htdemucs/make_package.py" "$package" --config full \
      --seed 1 --segment 39/5
  "$python" -B "$here/tools/htdemucs/convert_set.py" "$sets/htdemucs" "$package"
}
for set in $wanted; do
  case $set in
    htdemucs) make_htdemucs_set ;;
    scnet | scnet_large) make_scnet_set "$set" "$set" ;;
    scnet-int8 | scnet_large-int8) make_scnet_set "$set" "${set%-int8}" --int8 ;;
    *) echo "scnet.sh: unknown set $set (use htdemucs, scnet, scnet-int8, scnet_large, scnet_large-int8)" >&2
       exit 2 ;;
  esac
done

results=$build/scnet-results.md
work=$build/scnet-work
# shellcheck source=bench/timed_separation.sh
. "$here/bench/timed_separation.sh"

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n1)
echo "# scnet beside htdemucs ($(date -u '+%Y-%m-%d %H:%M UTC'), $cpu, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))" | out
echo | out
echo "All five outputs, 16-bit WAV; htdemucs at its own overlap (a quarter)." | out
echo | out
separation_header
for len in $lengths; do
  for set in $wanted; do
    if [ "$set" = htdemucs ]; then
      timed_separation htdemucs "$sets/htdemucs" "$len" all
      continue
    fi
    for overlap in $overlaps; do
      timed_separation "$set, overlap $overlap" "$sets/$set" "$len" all --overlap "$overlap"
    done
  done
done

# The goals, from the rows above: times real time of the 8-bit sets at
# overlap 2 on the longest song, and the peak memory of each scnet set over
# all its rows (songs and overlaps), in MB of 10^6 bytes, with its lowest
# beside it: the two agree when the memory does not follow the song.
echo | out
echo "## Against the goals (meant for two free cores: see the load in the rows)" | out
echo | out
awk -F'|' -v song="$(echo "$lengths" | tr ' ' '\n' | sort -n | tail -n1) s" '
  function trim(s) { gsub(/^ +| +$/, "", s); return s }
  /^\| [a-z]/ {
    label = trim($2); mb = trim($8) * 1048576 / 1e6
    if (trim($3) == song) speed[label] = trim($6)
    split(label, parts, ","); set = parts[1]
    if (!(set in top) || mb > top[set]) top[set] = mb
    if (!(set in low) || mb < low[set]) low[set] = mb
  }
  function row(goal, got, met) { printf "| %s | %s | %s |\n", goal, got, met ? "met" : "missed" }
  function speed_goal(label, least, than,   got, met) {
    if (!(label in speed)) return
    got = speed[label] "x"
    met = speed[label] + 0 >= least
    if (than != "" && (than in speed)) {
      got = got " (htdemucs " speed[than] "x)"
      met = met && speed[label] + 0 > speed[than] + 0
    }
    row(label ": at least " least "x real time" (than != "" ? ", faster than htdemucs" : ""), got, met)
  }
  function peak_goal(set, limit) {
    if (set in top)
      row(set ": peak at most " limit " MB, flat", sprintf("%.0f MB (lowest row %.0f MB)", top[set], low[set]), top[set] <= limit)
  }
  END {
    print "| goal (speed on the " song " song) | measured | |"
    print "|---|---|---|"
    speed_goal("scnet-int8, overlap 2", 1.5, "htdemucs")
    speed_goal("scnet_large-int8, overlap 2", 0.5, "")
    peak_goal("scnet", 600); peak_goal("scnet-int8", 600)
    peak_goal("scnet_large", 1200); peak_goal("scnet_large-int8", 1200)
  }' "$results" | out
echo
echo "scnet.sh: tables written to $results"
