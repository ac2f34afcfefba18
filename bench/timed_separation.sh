# Pieces of the benchmarks that time whole separations by the command,
# sourced by bench/htdemucs.sh and bench/scnet.sh. The sourcing script sets
# `here` (the checkout), `build` (a build directory with cli/ombrelt),
# `results` (the file the tables go to, begun anew here) and `work` (a
# scratch folder for one run, removed after it).

: >"$results"

# song SECONDS: the path of an MP3 song of that length (bench/make_input.sh),
# made once into the build directory.
song() {
  local file=$build/bench-inputs/song_${1}s.mp3
  mkdir -p "$build/bench-inputs"
  "$here/bench/make_input.sh" "$1" "$file"
  echo "$file"
}

# Appends what it reads to the results and shows it.
out() { tee -a "$results"; }
load() { cut -d' ' -f1 /proc/loadavg; }

separation_header() {
  echo "| set | song | stems | wall s | x real time | cpu s | peak RSS MiB | load before / after |" | out
  echo "|---|---|---|---|---|---|---|---|" | out
}

# timed_separation LABEL SET_DIR SECONDS STEMS [OPTION...]: `ombrelt separate
# -m SET_DIR -s STEMS [OPTION...]` of the song of SECONDS in a fresh process
# under /usr/bin/time, as the row "| LABEL | song | stems | wall s | x real
# time | cpu s | peak RSS MiB | load before / after |". The stems are
# removed once measured.
timed_separation() {
  local label=$1 set_dir=$2 len=$3 stems=$4 file before
  shift 4
  file=$(song "$len")
  rm -rf "$work"
  mkdir -p "$work"
  before=$(load)
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" \
      "$build/cli/ombrelt" separate -m "$set_dir" -s "$stems" "$@" -o "$work/stems" "$file" \
      >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  read -r wall user sys peak_kb <"$work/time"
  awk -v set="$label" -v len="$len" -v stems="$stems" -v wall="$wall" -v user="$user" -v sys="$sys" \
      -v peak="$peak_kb" -v before="$before" -v after="$(load)" 'BEGIN {
    printf "| %s | %s s | %s | %.1f | %.2f | %.1f | %.0f | %s / %s |\n",
           set, len, stems, wall, len / wall, user + sys, peak / 1024, before, after }' | out
  rm -rf "$work"
}
