#!/usr/bin/env bash
# Peak memory of the command where models could be shared or left unloaded,
# for two builds side by side in one run:
#   - `ombrelt separate --jobs 2` on two songs with a full-size htdemucs set,
#     against one song alone (two sessions that each load the set pay its
#     weights twice);
#   - a bag of four full-size networks (htdemucs_ft's shape, one member per
#     source) asked for `-s vocals`, against one network asked the same
#     (only the vocals member runs; loading the other three is the
#     difference).
# Each separation runs in a fresh process under /usr/bin/time (peak RSS of
# the whole process, wall and CPU seconds); the two builds alternate row by
# row, so that load from other work falls on both alike. Memory does not
# depend on the load; the times do, and are there to show it.
#
#   bench/shared_models.sh BEFORE_BUILD [AFTER_BUILD]
#
# BEFORE_BUILD and AFTER_BUILD are build directories holding cli/ombrelt (as
# scripts/build.sh makes them); with one build only its column is filled.
#
# SHARED_WORK    where the sets, songs and results go (default
#                build-bench-shared/ in the checkout)
# SHARED_LENGTH  seconds of each song (default 20: four windows of 7.8 s; the
#                peak does not grow with the song's length)
# SHARED_ROUNDS  times each separation is measured per build (default 1)
# SHARED_BEFORE_TOOLS  a checkout whose tools/htdemucs make the sets that
#                the before build runs (default: this checkout's, one set of
#                sets for both), for builds whose converters differ: each
#                build then runs the graphs its own converter makes
#
# The sets are made once from random weights of the published structure
# (tools/htdemucs/make_package.py, then convert_set.py): 169 MB for the
# network, 674 MB for the bag; the packages are removed once converted. The
# table goes to SHARED_WORK/shared-models-results.md. Asserts nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage="usage: bench/shared_models.sh BEFORE_BUILD [AFTER_BUILD]"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then echo "$usage" >&2; exit 2; fi
labels=(before after)
commands=()
for build in "$@"; do
  [ -x "$build/cli/ombrelt" ] || { echo "shared_models.sh: no $build/cli/ombrelt" >&2; exit 1; }
  commands+=("$(cd "$build" && pwd)/cli/ombrelt")
done
work=${SHARED_WORK:-$here/build-bench-shared}
length=${SHARED_LENGTH:-20}
rounds=${SHARED_ROUNDS:-1}
python=/usr/bin/python3
mkdir -p "$work"
work=$(cd "$work" && pwd)
results=$work/shared-models-results.md

# make_set TOOLS SETS NAME SEED...: into SETS, with the converter in TOOLS,
# a set of one full-size package per seed, with the published window;
# several seeds make a bag, one member per source.
make_set() {
  local tools=$1 sets=$2 name=$3 packages=() weights=()
  shift 3
  [ -f "$sets/$name/manifest.json" ] && return 0
  mkdir -p "$sets/packages"
  for seed in "$@"; do
    packages+=("$sets/packages/$name$seed.th")
    "$python" -B "$tools/make_package.py" "${packages[-1]}" --config full --seed "$seed" \
        --segment 39/5
  done
  [ $# -eq 1 ] || weights=(--weights identity)
  "$python" -B "$tools/convert_set.py" "$sets/$name" "${packages[@]}" "${weights[@]}"
  rm -f "${packages[@]}"
}
# Each build's sets, by the converter of the checkout named for it.
build_sets=()
for i in "${!commands[@]}"; do
  tools=$here/tools/htdemucs sets=$work/sets
  if [ "$i" -eq 0 ] && [ -n "${SHARED_BEFORE_TOOLS:-}" ]; then
    tools=$(cd "$SHARED_BEFORE_TOOLS" && pwd)/tools/htdemucs sets=$work/sets-before
  fi
  make_set "$tools" "$sets" network 1
  make_set "$tools" "$sets" bag 11 12 13 14
  build_sets+=("$sets")
done

# Two songs of the same kind but not the same (other pitch, other noise).
songs=("$work/song_a.mp3" "$work/song_b.mp3")
"$here/bench/make_input.sh" "$length" "${songs[0]}"
"$here/bench/make_input.sh" "$length" "${songs[1]}" 131 11

load() { cut -d' ' -f1 /proc/loadavg; }

# measure COMMAND ARGS...: "peak-MiB wall-s cpu-s load-before" of
# `COMMAND separate ARGS...` writing into a scratch folder.
measure() {
  local ombrelt=$1 before
  shift
  rm -rf "$work/out"
  before=$(load)
  /usr/bin/time -o "$work/time" -f "%M %e %U %S" \
      "$ombrelt" separate -o "$work/out" "$@" >"$work/log" 2>&1 \
      || { cat "$work/log" >&2; exit 1; }
  rm -rf "$work/out"
  awk -v load="$before" '{ printf "%.0f %.1f %.1f %s", $1 / 1024, $2, $3 + $4, load }' "$work/time"
}

# row LABEL SET ARGS...: one table row, each build measured in turn on its
# own copy of SET.
row() {
  local label=$1 set=$2 cells=() i figures peak wall cpu before
  shift 2
  for i in "${!commands[@]}"; do
    # Assigned first, so that a failed separation stops the script.
    figures=$(measure "${commands[$i]}" -m "${build_sets[$i]}/$set" "$@")
    read -r peak wall cpu before <<<"$figures"
    cells+=("**$peak** | $wall | $cpu | $before")
  done
  [ ${#cells[@]} -eq 2 ] || cells+=("– | – | – | –")
  echo "| $label | ${cells[0]} | ${cells[1]} |" | tee -a "$results"
}

{
  echo "# Shared models: peak memory ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cat /proc/loadavg))"
  echo
  for i in "${!commands[@]}"; do
    echo "- ${labels[$i]}: ${commands[$i]}, sets in ${build_sets[$i]}"
  done
  echo "- songs: $length s each, MP3 (bench/make_input.sh); sets of random weights, full size"
  echo
  echo "| separation | before: peak RSS MiB | wall s | CPU s | load | after: peak RSS MiB | wall s | CPU s | load |"
  echo "|---|---|---|---|---|---|---|---|---|"
} | tee "$results"
for _ in $(seq "$rounds"); do
  row "one network, one song, all stems" network "${songs[0]}"
  row "one network, two songs, \`--jobs 2\`" network --jobs 2 "${songs[@]}"
  row "one network, \`-s vocals\`" network -s vocals "${songs[0]}"
  row "bag of four, \`-s vocals\`" bag -s vocals "${songs[0]}"
done
echo
echo "shared_models.sh: table written to $results"
