#!/usr/bin/env bash
# Benchmark of the htdemucs family, with the library's own settings:
#   - one window through the network (ombrelt_htdemucs_window_bench);
#   - `ombrelt separate -m SET` end to end on MP3 songs, each in a fresh
#     process under /usr/bin/time: seconds, times real time, peak RSS;
#   - the same with a reduced set, whose network is small, so that an hour's
#     song shows whether the memory follows the song's length;
#   - a bag of four asked for vocals only against all stems;
#   - float and 8-bit weights side by side (convert_set.py --int8): one
#     window, alternately, with the per-op profile of each, two windows per
#     call against one, and songs end to end.
# Sets are made from random weights of the published structure
# (tools/htdemucs/make_package.py, convert_set.py) into the build directory.
#
#   bench/htdemucs.sh [BUILD_DIR]          (default build-bench-htd/ in the checkout)
#
# HTD_PARTS            any of "window full reduced bag int8" (default all five)
# HTD_FULL_LENGTHS     song lengths in seconds for the full-size set (default "10 60 600")
# HTD_REDUCED_LENGTHS  the same for the reduced set (default "10 600 3600")
# HTD_BAG_LENGTH       the song of the bag comparison (default 60)
# HTD_RUNS             timed windows of the window benchmark (default 5)
# HTD_INT8_LENGTHS     song lengths for float against 8-bit (default "60")
#
# Disk: 169 MB for the full-size set, 674 MB for the bag, 5 MB for the
# reduced one, their packages 420 MB; the stems of a run are removed as soon
# as it has been measured (2.1 GB for the hour's song). The tables are also
# written to BUILD_DIR/htdemucs-results.md. The benchmark asserts nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build-bench-htd}
parts=${HTD_PARTS:-window full reduced bag int8}
full_lengths=${HTD_FULL_LENGTHS:-10 60 600}
reduced_lengths=${HTD_REDUCED_LENGTHS:-10 600 3600}
bag_length=${HTD_BAG_LENGTH:-60}
runs=${HTD_RUNS:-5}
int8_lengths=${HTD_INT8_LENGTHS:-60}
python=/usr/bin/python3
tools=$here/tools/htdemucs

# The project's default build type, as scripts/build.sh makes the library.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELT_BUILD_BENCH=ON \
      -DOMBRELT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ombrelt ombrelt_htdemucs_window_bench

sets=$build/htdemucs-sets
mkdir -p "$sets"
# make_set NAME CONFIG SEGMENT FLAGS SEED... : one set of one package per
# seed (several: a bag, one member per source), converted with FLAGS, kept
# once complete.
make_set() {
  local name=$1 config=$2 segment=$3 flags=$4
  shift 4
  [ -f "$sets/$name/manifest.json" ] && return 0
  local packages=()
  for seed in "$@"; do
    local package=$sets/packages/${name//_/}$seed.th
    mkdir -p "$sets/packages"
    [ -s "$package" ] || "$python" -B "$tools/make_package.py" "$package" --config "$config" \
        --seed "$seed" --segment "$segment"
    packages+=("$package")
  done
  local weights=()
  [ $# -gt 1 ] && weights=(--weights identity)
  # shellcheck disable=SC2086 (FLAGS are words)
  "$python" -B "$tools/convert_set.py" "$sets/$name" "${packages[@]}" "${weights[@]}" $flags
}
# The published window, 7.8 s (343980 samples), for every set: the reduced
# set streams through the same segment plan as the full-size one.
for part in $parts; do
  case $part in
    window|full) make_set htdemucs full 39/5 "" 1 ;;
    reduced) make_set reduced reduced 39/5 "" 3 ;;
    bag) make_set htdemucs_ft full 39/5 "" 11 12 13 14 ;;
    # The 8-bit set is converted from the same package as the float one
    # (same seed); a float set of the current converter beside it, so that
    # both graphs differ by the 8-bit rewrite alone.
    int8) make_set htdemucs_f32 full 39/5 "" 1; make_set htdemucs_int8 full 39/5 --int8 1 ;;
    *) echo "htdemucs.sh: unknown part $part (use window, full, reduced, bag, int8)" >&2; exit 2 ;;
  esac
done

results=$build/htdemucs-results.md
work=$build/htdemucs-work
# shellcheck source=bench/timed_separation.sh
. "$here/bench/timed_separation.sh"

# separate SET LENGTH STEMS: one row of timed_separation for the set SET.
separate() { timed_separation "$1" "$sets/$1" "$2" "$3"; }

echo "# htdemucs ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cat /proc/loadavg))" | out
for part in $parts; do
  case $part in
    window)
      echo | out
      echo "## One window, first member of the full-size set (peak RSS of the whole process by /usr/bin/time)" | out
      echo | out
      echo '```' | out
      /usr/bin/time -o "$build/htdemucs-window-time" -f "%M" \
          "$build/bench/ombrelt_htdemucs_window_bench" "$sets/htdemucs" --runs "$runs" | out
      echo "process peak RSS MiB: $(( $(cat "$build/htdemucs-window-time") / 1024 ))" | out
      echo '```' | out
      ;;
    full)
      echo | out
      echo "## End to end, full-size set, all five stems" | out
      echo | out
      separation_header
      for len in $full_lengths; do separate htdemucs "$len" all; done
      ;;
    reduced)
      echo | out
      echo "## End to end, reduced set (same window and segment plan), all five stems" | out
      echo | out
      separation_header
      for len in $reduced_lengths; do separate reduced "$len" all; done
      ;;
    bag)
      echo | out
      echo "## Bag of four (one member per source), vocals only against all stems" | out
      echo | out
      separation_header
      separate htdemucs_ft "$bag_length" vocals
      separate htdemucs_ft "$bag_length" all
      ;;
    int8)
      echo | out
      echo "## Float against 8-bit linear layers, one window, alternately (twice each)" | out
      echo | out
      echo '```' | out
      for round in 1 2; do
        for set in htdemucs_f32 htdemucs_int8; do
          "$build/bench/ombrelt_htdemucs_window_bench" "$sets/$set" --runs "$runs" \
              --profile "$build/htdemucs-profile-$set" >"$work-window" 2>&1 \
              || { cat "$work-window" >&2; exit 1; }
          grep -E "^set |network|member call" "$work-window" | out
          profile=$(sed -n 's/^profile: //p' "$work-window")
          if [ "$round" = 2 ]; then "$python" -B "$here/bench/htdemucs_profile.py" "$profile" | out; fi
        done
      done
      echo "### Two windows per call against one (float)" | out
      "$build/bench/ombrelt_htdemucs_window_bench" "$sets/htdemucs_f32" --runs "$runs" --batch 2 \
          | grep -E "per window|^set " | out
      echo '```' | out
      rm -f "$work-window"
      echo | out
      separation_header
      for len in $int8_lengths; do
        separate htdemucs_f32 "$len" all
        separate htdemucs_int8 "$len" all
      done
      ;;
  esac
done
echo
echo "htdemucs.sh: tables written to $results"
