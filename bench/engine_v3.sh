#!/usr/bin/env bash
# The engine before and after, side by side in one run on one machine:
#   - "after" is a bench build of this checkout (BUILD_DIR);
#   - "before" is a bench build of an earlier revision (by default the one
#     before the stem graphs took several chunks per call), checked out in a
#     git worktree of its own under BUILD_DIR; the benchmark program of this
#     checkout is built into both, so both are measured the same way;
#   - every (set, song) is separated by the one build and then the other,
#     each in a fresh process, before the next pair, so that both see the
#     machine in the same state;
#   - one table of both builds: times real time, model stage per chunk,
#     share outside the models, peak memory, and the spread of the peak over
#     the songs per set.
#
#   bench/engine_v3.sh [BUILD_DIR]          (default build-bench-v3/ in the checkout)
#
# BENCH_LENGTHS       song lengths in seconds (default "60 600 3600")
# BENCH_REPEAT        runs of each separation, the fastest reported (default 1)
# ENGINE_BEFORE_REV   the revision of "before" (default: the parent of the
#                     commit "Stem graphs take any number of blocks")
# ENGINE_BEFORE_SETS  sets the before build runs (default "bench1 default htd htd-reduced")
# ENGINE_AFTER_SETS   sets the after build runs
#                     (default "bench1 bench bench-int8 default htd htd-int8
#                     htd-reduced htd-reduced-int8")
# ENGINE_SKIP         SET:SECONDS pairs not run, for both builds (default
#                     "htd:3600 htd-int8:3600": a full-size htdemucs set takes
#                     about 40 min an hour's song here; htd-reduced has the hour)
#
# Sets (made once into BUILD_DIR/engine-v3-sets, from random weights):
#   bench1       the umxl-size benchmark set with the models' first axis
#                fixed at 1 (tools/one_block_models.py): one chunk per model call
#   bench        the same models with the first axis open (chunks batched)
#   bench-int8   the benchmark set with 8-bit weights (tools/make_bench_models.py --int8)
#   default      the built-in set, each build its own
#   htd          htdemucs, full size (tools/htdemucs/make_package.py full, convert_set.py)
#   htd-int8     the same package converted with --int8
#   htd-reduced  htdemucs of the reduced configuration, same window and segment plan
#   htd-reduced-int8  the same package converted with --int8
# A set whose tool lacks the option it needs is reported as skipped.
#
# Disk: about 1.5 GB of sets and packages, 120 MB of songs; the stems of a
# run are removed once measured. The table is printed and written to
# BUILD_DIR/engine-v3-results.md, each build's per-stage tables to
# BUILD_DIR/engine-v3-stages.md, the raw result lines to
# BUILD_DIR/engine-v3-runs.txt. The benchmark asserts nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build-bench-v3}
lengths=${BENCH_LENGTHS:-60 600 3600}
repeat=${BENCH_REPEAT:-1}
before_sets=${ENGINE_BEFORE_SETS:-bench1 default htd htd-reduced}
after_sets=${ENGINE_AFTER_SETS:-bench1 bench bench-int8 default htd htd-int8 htd-reduced htd-reduced-int8}
skip=${ENGINE_SKIP:-htd:3600 htd-int8:3600}
python=/usr/bin/python3
mkdir -p "$build"
build=$(cd "$build" && pwd)

if [ -n "${ENGINE_BEFORE_REV:-}" ]; then
  rev=$(git -C "$here" rev-parse --verify "$ENGINE_BEFORE_REV^{commit}")
else
  batched=$(git -C "$here" log --format=%H -1 --grep="Stem graphs take any number of blocks")
  [ -n "$batched" ] || { echo "engine_v3.sh: no commit to start from; set ENGINE_BEFORE_REV" >&2; exit 2; }
  rev=$(git -C "$here" rev-parse "$batched^")
fi

"$here/scripts/setup.sh" >/dev/null

# bench_build SOURCE DIR TARGET... : a bench build, the project's default
# build type, with the dependencies of this checkout.
bench_build() {
  local src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRELT_BUILD_BENCH=ON \
        -DOMBRELT_STAGE_TIMING=ON -DOMBRELT_BUILD_TESTS=OFF -DOMBRELT_DEPS_DIR="$here/.deps" \
        >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
}

has() { [[ " $1 " == *" $2 "* ]]; }
all_sets=
for set in $after_sets $before_sets; do has "$all_sets" "$set" || all_sets="$all_sets $set"; done

# The after build, and the benchmark set that the umx sets derive from.
after_targets=(ombrelt_separation_bench)
has "$all_sets" default && after_targets+=(ombrelt_default_models)
if has "$all_sets" bench || has "$all_sets" bench1; then after_targets+=(ombrelt_bench_models); fi
echo "engine_v3.sh: building after (this checkout) in $build" >&2
bench_build "$here" "$build" "${after_targets[@]}"

# The before build: its own sources, this checkout's benchmark program.
before_src=$build/before-src
before=$build/before
if [ -n "$before_sets" ]; then
  echo "engine_v3.sh: building before ($(git -C "$here" log --format='%h %s' -1 "$rev" | cut -c1-72)) in $before" >&2
  if [ ! -e "$before_src/.git" ]; then
    git -C "$here" worktree prune  # a worktree whose folder was removed
    git -C "$here" worktree add --detach "$before_src" "$rev" >/dev/null 2>&1
  fi
  git -C "$before_src" checkout -q -f --detach "$rev"
  cp -a "$here/bench/." "$before_src/bench/"
  before_targets=(ombrelt_separation_bench)
  has "$before_sets" default && before_targets+=(ombrelt_default_models)
  bench_build "$before_src" "$before" "${before_targets[@]}"
fi

sets=$build/engine-v3-sets
mkdir -p "$sets"
declare -A set_dir=() why_not=()
# A set is made again when the tools that made it have changed since: the
# file NAME.made-by beside it holds a digest of them.
digest() { sha1sum | cut -c1-16; }
fresh() { [ -f "$sets/$1.made-by" ] && [ "$(cat "$sets/$1.made-by")" = "$2" ]; }
made() { echo "$2" >"$sets/$1.made-by"; }
# has_option TOOL OPTION: whether the tool's help names the option.
has_option() { local help; help=$("$python" -B "$1" --help); [[ $help == *"$2"* ]]; }
# htd_set NAME CONFIG SEED [--int8]: a converted htdemucs set of one package.
htd_set() {
  local name=$1 config=$2 seed=$3 int8=${4:-} made_by
  if [ -n "$int8" ] && ! has_option "$here/tools/htdemucs/convert_set.py" --int8; then
    why_not[$name]="tools/htdemucs/convert_set.py has no --int8"
    return 0
  fi
  made_by=$(cat "$here"/tools/htdemucs/*.py | digest)
  local package=$sets/packages/$config$seed-$made_by.th
  if ! fresh "$name" "$made_by$int8"; then
    mkdir -p "$sets/packages"
    if [ ! -s "$package" ]; then
      rm -f "$sets/packages/$config$seed-"*.th
      "$python" -B "$here/tools/htdemucs/make_package.py" "$package.part" --config "$config" \
          --seed "$seed" --segment 39/5 >&2 && mv "$package.part" "$package"
    fi
    rm -rf "$sets/$name"
    if [ ! -s "$package" ] ||
       ! "$python" -B "$here/tools/htdemucs/convert_set.py" "$sets/$name" "$package" $int8 >&2; then
      why_not[$name]="making it failed (see the messages above)"
      return 0
    fi
    made "$name" "$made_by$int8"
  fi
  set_dir[$name]=$sets/$name
}
for set in $all_sets; do
  case $set in
    bench) set_dir[bench]=$build/bench-models ;;
    bench1)
      one_block=$here/tools/one_block_models.py
      if [ ! -f "$one_block" ]; then
        why_not[bench1]="tools/one_block_models.py is missing"
        continue
      fi
      made_by=$({ cat "$one_block"; stat -c '%n %s %Y' "$build"/bench-models/*.onnx; } | digest)
      if ! fresh bench1 "$made_by"; then
        rm -rf "$sets/bench1"
        if ! "$python" -B "$one_block" "$build/bench-models" "$sets/bench1" >&2; then
          why_not[bench1]="making it failed (see the messages above)"
          continue
        fi
        made bench1 "$made_by"
      fi
      set_dir[bench1]=$sets/bench1 ;;
    bench-int8)
      if ! has_option "$here/tools/make_bench_models.py" --int8; then
        why_not[bench-int8]="tools/make_bench_models.py has no --int8"
        continue
      fi
      made_by=$(cat "$here/tools/make_bench_models.py" "$here"/tools/umx/*.py \
                    "$here"/tools/torch_archive/*.py | digest)
      if ! fresh bench-int8 "$made_by"; then
        rm -rf "$sets/bench-int8"
        if ! "$python" -B "$here/tools/make_bench_models.py" "$sets/bench-int8" --int8 >&2; then
          why_not[bench-int8]="making it failed (see the messages above)"
          continue
        fi
        made bench-int8 "$made_by"
      fi
      set_dir[bench-int8]=$sets/bench-int8 ;;
    default) ;;  # each build's own, below
    htd) htd_set htd full 1 ;;
    htd-int8) htd_set htd-int8 full 1 --int8 ;;
    htd-reduced) htd_set htd-reduced reduced 3 ;;
    htd-reduced-int8) htd_set htd-reduced-int8 reduced 3 --int8 ;;
    *) echo "engine_v3.sh: unknown set $set (see the list at the top)" >&2; exit 2 ;;
  esac
done

inputs=$build/bench-inputs
mkdir -p "$inputs"
for len in $lengths; do "$here/bench/make_input.sh" "$len" "$inputs/song_${len}s.mp3"; done

runs=$build/engine-v3-runs.txt
stages=$build/engine-v3-stages.md
results=$build/engine-v3-results.md
work=$build/engine-v3-work
: >"$runs"
: >"$stages"
skipped=()
for set in $all_sets; do
  [ -n "${why_not[$set]:-}" ] && skipped+=("$set: ${why_not[$set]}")
done
load() { cut -d' ' -f1-3 /proc/loadavg; }
start_load=$(load)

# measure BUILD PROGRAM_DIR SET DIR LENGTH: one (set, song) on one build,
# its per-stage tables appended to $stages, its result line to $runs.
measure() {
  local label=$1 program=$2/bench/ombrelt_separation_bench set=$3 dir=$4 len=$5
  echo "## $label" >>"$stages"
  "$program" --set "$set=$dir" --input "${len}s=$inputs/song_${len}s.mp3" --work "$work" \
      --repeat "$repeat" --build "$label" --results "$runs" >>"$stages" ||
      echo "engine_v3.sh: $label, $set, ${len}s failed (see above)" >&2
  echo >>"$stages"
}

for len in $lengths; do
  for set in $all_sets; do
    [ -n "${why_not[$set]:-}" ] && continue
    if has "$skip" "$set:$len"; then
      skipped+=("$set at ${len} s (ENGINE_SKIP)")
      continue
    fi
    if has "$before_sets" "$set"; then
      dir=${set_dir[$set]:-$before/models}
      measure before "$before" "$set" "$dir" "$len"
    fi
    if has "$after_sets" "$set"; then
      dir=${set_dir[$set]:-$build/models}
      measure after "$build" "$set" "$dir" "$len"
    fi
  done
done
rm -rf "$work"

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'avx512f|avx512_vnni|amx_[a-z0-9]+' | sort | paste -sd' ' || true)
{
  echo "# Engine before and after ($(date -u '+%Y-%m-%d %H:%M UTC'))"
  echo
  echo "- before: $(git -C "$here" log --format='%h %s' -1 "$rev" | cut -c1-100)"
  echo "- after: this checkout, $(git -C "$here" log --format='%h %s' -1 | cut -c1-100)$( [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ] && echo ' (with uncommitted changes)')"
  echo "- CPU: $cpu, $(nproc) cores; flags: ${flags:-none of avx512f, avx512_vnni, amx}"
  echo "- load (1, 5, 15 min): $start_load at the start, $(load) at the end"
  echo "- songs: $(for len in $lengths; do printf '%s s ' "$len"; done)(bench/make_input.sh); runs per separation: $repeat, the fastest kept"
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "- skipped: $(IFS=';'; echo "${skipped[*]}" | sed 's/;/; /g')"
  fi
  echo
  "$build/bench/ombrelt_separation_bench" --summary --order before,after "$runs"
} | tee "$results"
echo >&2
echo "engine_v3.sh: table written to $results, per-stage tables to $stages" >&2
