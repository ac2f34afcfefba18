#!/usr/bin/env bash
# Scores `ombrelt separate` plain, with --sum-to-mix and with --wiener on
# real recordings, and prints a markdown table: per clip and mode the SDR
# (tools/evaluate_stems.py) of the vocals and of the instrumental mix, and
# the medians over the clips.
#
#   bench/eval_real.sh EVAL_DIR [BUILD_DIR]
#
# EVAL_DIR holds one folder per clip, each with the song as mixture.<ext>
# and its true parts as vocals.<ext> and accompaniment.<ext> (any format
# ffmpeg reads). BUILD_DIR (default build/ in the checkout) holds the built
# ombrelt command. MODELS is what -m is given (default: default, the
# built-in set).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '7p' "$0" | sed 's/^# *//' >&2; exit 2; }
eval_dir=$1
build=${2:-$here/build}
ombrelt=$build/cli/ombrelt
models=${MODELS:-default}
python=/usr/bin/python3
[ -x "$ombrelt" ] || { echo "eval_real: no ombrelt command in $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

modes=("plain|" "sum-to-mix|--sum-to-mix" "wiener|--wiener")
scores=$work/scores.tsv
: > "$scores"
for clip_dir in "$eval_dir"/*/; do
  clip=$(basename "$clip_dir")
  mixture=$(find "$clip_dir" -maxdepth 1 -name 'mixture.*' | sort | head -n 1)
  [ -n "$mixture" ] || { echo "eval_real: $clip has no mixture; passed over" >&2; continue; }
  for mode in "${modes[@]}"; do
    name=${mode%%|*}
    option=${mode#*|}
    out=$work/$clip/$name
    # shellcheck disable=SC2086
    "$ombrelt" separate -m "$models" $option -s vocals,instrumental -o "$out" "$mixture" \
      > "$work/separate.log" 2>&1 || { cat "$work/separate.log" >&2; exit 1; }
    "$python" "$here/tools/evaluate_stems.py" --mix "$mixture" --truth "$clip_dir" \
      --estimates "$out" > "$work/score.txt"
    vocals=$(awk '$1 == "vocals" { print $2 }' "$work/score.txt")
    instrumental=$(awk '$1 == "instrumental" { print $2 }' "$work/score.txt")
    printf '%s\t%s\t%s\t%s\n' "$clip" "$name" "$vocals" "$instrumental" >> "$scores"
    rm -rf "$out"
  done
done

"$python" - "$scores" <<'EOF'
import statistics
import sys

modes = ("plain", "sum-to-mix", "wiener")
table = {}
for line in open(sys.argv[1]):
    clip, mode, vocals, instrumental = line.split()
    table.setdefault(clip, {})[mode] = (float(vocals), float(instrumental))
if not table:
    sys.exit("eval_real: no clip scored")
print("SDR in dB (vocals / instrumental)")
print()
print("| clip | " + " | ".join(f"{m} vocals | {m} instrumental" for m in modes) + " |")
print("|---|" + "---:|" * (2 * len(modes)))
for clip in sorted(table):
    cells = [f"{v:.2f}" for m in modes for v in table[clip][m]]
    print(f"| {clip} | " + " | ".join(cells) + " |")
medians = [statistics.median(table[c][m][i] for c in table) for m in modes for i in (0, 1)]
print("| **median** | " + " | ".join(f"**{v:.2f}**" for v in medians) + " |")
EOF
