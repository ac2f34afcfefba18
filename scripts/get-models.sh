#!/usr/bin/env bash
# Downloads a published model set, checks it and converts it into the models
# that ombrelt loads.
#
#   scripts/get-models.sh [--accept-noncommercial] [--accept-research-only] [--int8] SET [DIR]
#
# The sets, their families, addresses and licences are in
# tools/model_sets.tsv. DIR defaults to the user's data directory,
# ${XDG_DATA_HOME:-~/.local/share}/tavrin-ombrelt/models/SET, where
# 'ombrelt separate -m SET' finds it.
#
# With --int8 (or the name SET-int8) the models get 8-bit weights and are
# installed as a set of their own, SET-int8, beside the float one; the
# converter's agreement figures (8-bit against float) go into its README.md.
#
# Downloads go to DIR/.download/ as <file>.part and are resumed by a rerun;
# a file becomes <file> only once its SHA-256 matches the hash the table
# gives (in its name, or whole after it).
# The converted models are written beside them and renamed into DIR at the
# end (an htdemucs or scnet set's manifest.json last, as it marks the set
# complete),
# so an interrupted run never leaves a partial model under its final name.
# The downloads are removed once the set is complete.
#
# Environment: OMBRELT_MODEL_SETS (another table), OMBRELT_MODELS_BASE_URL
# (another base URL for the set's files, e.g. a mirror).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=get-models.sh
STEMS=(vocals other bass drums)

usage() {
  cat <<EOF
usage: scripts/get-models.sh [--accept-noncommercial] [--accept-research-only] [--int8] SET [DIR]

Downloads the model set SET, checks each file against its published SHA-256
(or the prefix of it in its name), converts it into the models ombrelt
loads in DIR (an umx set into umxl_{vocals,other,bass,drums}.onnx, an
htdemucs set into one <signature>.onnx per model and manifest.json, an
scnet set into scnet.onnx and manifest.json) and writes DIR/README.md with
the source, the licence and the checksums.

  SET     one of: $(known_sets)
  DIR     where the models go; by default the folder where
          'ombrelt separate -m SET' finds them:
          \${XDG_DATA_HOME:-~/.local/share}/tavrin-ombrelt/models/SET

  --accept-noncommercial   accept a licence that allows non-commercial use
                           only (needed for umxl)
  --accept-research-only   accept weights that their publisher provides for
                           research only (needed for htdemucs, htdemucs_ft,
                           htdemucs_6s)
  --int8                   convert into models with 8-bit weights, faster and
                           a third to a quarter of the size, refused where
                           they agree with the float models to less than
                           30 dB; installed as the set SET-int8 ('-m SET-int8'),
                           which may also be named instead of --int8
  -h, --help               show this help

A rerun resumes an interrupted download.
EOF
}

die() { echo "$me: $*" >&2; exit 1; }
usage_error() { echo "$me: $* (see 'scripts/get-models.sh --help')" >&2; exit 2; }

table=${OMBRELT_MODEL_SETS:-$here/tools/model_sets.tsv}
[ -r "$table" ] || die "cannot read the table of model sets $table"
known_sets() { awk -F'\t' '!/^#/ && NF { printf "%s%s", (n++ ? ", " : ""), $1 }' "$table"; }

accept_noncommercial=0
accept_research=0
int8=0
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --accept-noncommercial) accept_noncommercial=1 ;;
    --accept-research-only) accept_research=1 ;;
    --int8) int8=1 ;;
    -h | --help) usage; exit 0 ;;
    --) shift; args+=("$@"); break ;;
    -?*) usage_error "unknown option '$1'" ;;
    *) args+=("$1") ;;
  esac
  shift
done
[ ${#args[@]} -ge 1 ] || usage_error "no model set named; choose from $(known_sets)"
[ ${#args[@]} -le 2 ] || usage_error "unexpected argument '${args[2]}'"
set_name=${args[0]}

find_row() { awk -F'\t' -v set="$1" '!/^#/ && $1 == set { print; exit }' "$table"; }
row=$(find_row "$set_name")
# SET-int8 names the 8-bit set of SET: it is what 'ombrelt' asks to rerun
# for such a set when its download was interrupted.
if [ -z "$row" ] && [[ $set_name == *-int8 ]]; then
  row=$(find_row "${set_name%-int8}")
  if [ -n "$row" ]; then set_name=${set_name%-int8} int8=1; fi
fi
[ -n "$row" ] || usage_error "unknown model set '$set_name'; choose from $(known_sets)"
IFS=$'\t' read -r -a fields <<<"$row"
family=${fields[1]:-} base_url=${fields[2]:-} record=${fields[3]:-} licence=${fields[4]:-}
terms=${fields[5]:-} options=${fields[6]:-}
entries=("${fields[@]:7}")
case $family in
  umx)
    [ ${#entries[@]} -eq 4 ] \
      || die "$table: set $set_name names ${#entries[@]} files, not the four of vocals, other, bass and drums" ;;
  htdemucs)
    [ ${#entries[@]} -ge 1 ] || die "$table: set $set_name names no file"
    [[ $options == ones || $options == identity ]] \
      || die "$table: set $set_name has the bag weights '$options', not ones or identity" ;;
  scnet)
    [ ${#entries[@]} -eq 1 ] || die "$table: set $set_name names ${#entries[@]} files, not one checkpoint" ;;
  *) die "$table: set $set_name is of the unknown family '$family'" ;;
esac
# An entry is <name>-<first hex digits of its SHA-256>.<ext>, as the PyTorch
# hub names a file, or <path>#<its whole SHA-256> for a file named
# otherwise, <path> being below the base URL. files[i] is the name the
# download is kept under, paths[i] its place on the server and hashes[i]
# what its SHA-256 must start with.
files=() paths=() hashes=()
for entry in "${entries[@]}"; do
  if [[ $entry =~ ^(.*[^/])#([0-9a-f]{64})$ ]]; then
    paths+=("${BASH_REMATCH[1]}")
    hashes+=("${BASH_REMATCH[2]}")
  elif [[ $entry =~ -([0-9a-f]{8,64})\.[A-Za-z0-9]+$ ]]; then
    paths+=("$entry")
    hashes+=("${BASH_REMATCH[1]}")
  else
    die "$table: no SHA-256 for the file '$entry' of set $set_name: name it <name>-<hash>.<ext> or follow it with #<SHA-256>"
  fi
  files+=("$(basename "${paths[-1]}")")
done
base_url=${OMBRELT_MODELS_BASE_URL:-$base_url}
base_url=${base_url%/}/

# Weights under terms that restrict their use are fetched only once the
# user has seen the terms and accepted them with the flag that names them.
case $terms in
  noncommercial)
    cat >&2 <<EOF
The weights of the model set '$set_name' are licensed $licence.
You may use them for non-commercial purposes only.
Licence and source: $record
EOF
    accepted=$accept_noncommercial flag=--accept-noncommercial ;;
  research)
    cat >&2 <<EOF
The weights of the model set '$set_name' are for $licence.
You may use them for research only, not in a product.
Source: $record
EOF
    accepted=$accept_research flag=--accept-research-only ;;
  *)
    echo "Licence of the weights of '$set_name': $licence; see $record" >&2
    accepted=1 flag= ;;
esac
if [ $accepted -eq 0 ]; then
  echo "$me: to accept these terms, run again with $flag" >&2
  exit 1
fi
[ -z "$flag" ] || echo "Terms accepted with $flag." >&2

# The user's data directory, as the ombrelt command reads it: a relative
# XDG_DATA_HOME is ignored.
data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=${HOME:?neither XDG_DATA_HOME nor HOME is set}/.local/share
installed=$set_name
[ $int8 -eq 0 ] || installed=$set_name-int8
default_dir=$data_home/tavrin-ombrelt/models/$installed
dir=${args[1]:-$default_dir}
int8_flag=()
[ $int8 -eq 0 ] || int8_flag=(--int8)

# The converter needs numpy and onnx; the first python3 on PATH may lack
# them, so Debian's is tried first.
case $family in
  umx) converter=$here/tools/umx/convert_checkpoint.py ;;
  htdemucs) converter=$here/tools/htdemucs/convert_set.py ;;
  scnet) converter=$here/tools/scnet/convert_set.py ;;
esac
[ -f "$converter" ] || die "the converter $converter is missing"
python=
for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [ -x "$candidate" ] && "$candidate" -c 'import numpy, onnx' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || die "needs a Python 3 with numpy and onnx (Debian: apt-get install python3-numpy python3-onnx)"
command -v curl >/dev/null || die "needs curl (Debian: apt-get install curl)"
command -v sha256sum >/dev/null || die "needs sha256sum (coreutils)"

cache=$dir/.download
# A run that fails before any byte arrives leaves no folder behind: one
# would make 'ombrelt version' list a set that is not there. Only folders
# this run made go, and only when empty.
made_top=
d=$dir
while [ ! -e "$d" ]; do
  made_top=$d
  d=$(dirname "$d")
done
remove_empty_folders() {
  local d
  find "$cache" -maxdepth 1 -name '*.part' -empty -delete 2>/dev/null || true
  rmdir "$cache" 2>/dev/null || return 0
  [ -n "$made_top" ] || return 0
  d=$dir
  while rmdir "$d" 2>/dev/null && [ "$d" != "$made_top" ]; do d=$(dirname "$d"); done
}
# curl's own lines on a terminal are its progress bar; elsewhere they are
# kept here and shown only for a failure that they explain.
curl_log=$(mktemp)
trap 'remove_empty_folders; rm -f "$curl_log"' EXIT
mkdir -p "$cache" || die "cannot create $cache"

sha256_of() { sha256sum "$1" | cut -d' ' -f1; }
# The host of a URL, with its port: http://host:port/path -> host:port.
url_host() { local rest=${1#*://}; echo "${rest%%/*}"; }

# fetch FILE PATH HASH leaves $cache/FILE, downloaded from the base URL's
# PATH, only when its SHA-256 starts with HASH (or is HASH).
fetch() {
  local file=$1 url=$base_url$2 want=$3 got part=$cache/$1.part
  if [ -f "$cache/$file" ] && [ "$(sha256_of "$cache/$file" | cut -c1-${#want})" = "$want" ]; then
    echo "$file: already downloaded" >&2
    return
  fi
  # A .part whose hash already matches was complete when a run stopped;
  # asking the server for its next byte would only earn a 416.
  if [ ! -f "$part" ] || [ "$(sha256_of "$part" | cut -c1-${#want})" != "$want" ]; then
    echo "downloading $url" >&2
    local progress=(-sS) status=0 code log=$curl_log
    [ -t 2 ] && progress=(--progress-bar) log=/dev/stderr
    code=$(curl -fL "${progress[@]}" --retry 3 --retry-delay 2 --connect-timeout 30 \
      -w '%{http_code}' -C - -o "$part" "$url" 2>"$log") || status=$?
    if [ $status -ne 0 ] && [ "$code" = 416 ]; then
      # The .part is as long as the file or longer, yet its hash differs:
      # resuming can never mend it.
      echo "$file: the partial download does not match the file; downloading it anew" >&2
      rm -f "$part"
      status=0
      curl -fL "${progress[@]}" --retry 3 --retry-delay 2 --connect-timeout 30 \
        -o "$part" "$url" 2>"$log" || status=$?
    fi
    case $status in
      0) ;;
      # Name not resolved, connection refused, connection timed out: no
      # rerun helps until the network is back.
      6 | 7 | 28) die "cannot reach $(url_host "$url"): check the network" ;;
      *)
        [ "$log" = /dev/stderr ] || tail -n 1 "$log" >&2
        die "cannot download $url (curl exit status $status); run again to resume" ;;
    esac
  fi
  got=$(sha256_of "$part" | cut -c1-${#want})
  if [ "$got" != "$want" ]; then
    rm -f "$part"
    [ ${#want} -lt 64 ] \
      || die "$file: checksum mismatch: expected SHA-256 $want, got $got: the file differs from the published one; it was deleted, run again to download it anew"
    die "$file: checksum mismatch: expected SHA-256 prefix $want, got $got; the file was deleted, run again to download it anew"
  fi
  mv -f "$part" "$cache/$file"
}

for i in "${!files[@]}"; do fetch "${files[$i]}" "${paths[$i]}" "${hashes[$i]}"; done

# Each family converts into $staged, then lists in models[] the files to
# move into DIR and in sources[] the download each was made from; $last is
# the file that marks the set complete, moved after all others.
staged=$cache/converted
rm -rf "$staged"
mkdir -p "$staged" || die "cannot create $staged"
conversion_failed() { rm -rf "$staged"; die "cannot convert $*"; }
# The converters' standard output: with --int8, their agreement lines.
agreement=$cache/agreement.txt
: > "$agreement"

convert_umx() {
  local i stem message
  models=() sources=() last=
  for i in 0 1 2 3; do
    stem=${STEMS[$i]}
    models+=("umxl_$stem.onnx")
    sources+=("${files[$i]}")
    echo "converting ${files[$i]} into umxl_$stem.onnx" >&2
    message=$("$python" "$converter" "${int8_flag[@]}" "$cache/${files[$i]}" "$staged/umxl_$stem.onnx" \
      2>&1 >>"$agreement") \
      || conversion_failed "${files[$i]}: ${message:-the converter failed}"
    [ -s "$staged/umxl_$stem.onnx" ] || conversion_failed "${files[$i]}: the converter wrote no model"
  done
}

# Runs a converter that makes a whole set into $staged with its manifest,
# given its arguments. The converter names the file a failure is about;
# without one, the failure is the whole set's.
convert_whole_set() {
  local f message reason named=0
  echo "converting ${files[*]} into ${models[*]} and $last" >&2
  if ! message=$("$python" "$converter" "$@" 2>&1 >>"$agreement"); then
    reason=${message##*$'\n'}
    reason=${reason#"$(basename "$converter"): "}
    reason=${reason//"$cache/"/}
    for f in "${files[@]}"; do
      if [[ $reason == "$f: "* ]]; then named=1; fi
    done
    [ $named -eq 1 ] || reason="$set_name: ${reason:-the converter failed}"
    conversion_failed "$reason"
  fi
  for f in "${models[@]}" "$last"; do
    [ -s "$staged/$f" ] || conversion_failed "$set_name: the converter wrote no $f"
  done
}

# An htdemucs model is named by its package's signature, the part of the
# file name before the first '-'.
convert_htdemucs() {
  local f packages=()
  models=() sources=() last=manifest.json
  for f in "${files[@]}"; do
    packages+=("$cache/$f")
    models+=("${f%%-*}.onnx")
    sources+=("$f")
  done
  convert_whole_set "$staged" "${packages[@]}" --weights "$options" "${int8_flag[@]}"
}

# An scnet set is one network for all four sources. The converter checks a
# file under a published name against the SHA-256 published for it; it is
# told the table's instead, which the download was checked against, so that
# another table (a mirror's, the tests') may name other bytes. The table's
# options go to it as words.
convert_scnet() {
  local extra=()
  models=(scnet.onnx) sources=("${files[0]}") last=manifest.json
  [ ${#hashes[0]} -ne 64 ] || extra+=(--sha256 "${hashes[0]}")
  if [ "$options" != - ]; then
    local words
    read -r -a words <<<"$options"
    extra+=("${words[@]}")
  fi
  convert_whole_set "$staged" "$cache/${files[0]}" "${int8_flag[@]}" "${extra[@]}"
}

"convert_$family"
count="${#models[@]} models"
[ ${#models[@]} -ne 1 ] || count="1 model"

readme=$staged/README.md
{
  echo "# Model set $installed"
  echo
  echo "Downloaded and converted by scripts/get-models.sh of tavrin-ombrelt."
  echo
  echo "- Licence of the weights: $licence"
  echo "- Record: $record"
  case $family in
    htdemucs) echo "- Family: htdemucs, a bag of $count with the bag weights \"$options\" (listed in manifest.json)" ;;
    scnet) echo "- Family: scnet, one network for all four stems (its configuration in manifest.json)" ;;
  esac
  if [ $int8 -eq 0 ]; then
    echo "- Weights: float32, as published"
  else
    echo "- Weights: int8 (8-bit weights, activations quantized at run time), converted with --int8"
    echo "- Agreement with the float models (SNR of the 8-bit output against the float output on the generated demo song):"
    sed 's/^/  - /' "$agreement"
  fi
  echo
  echo "| model | converted from | SHA-256 of the checkpoint |"
  echo "|---|---|---|"
  for i in "${!models[@]}"; do
    echo "| ${models[$i]} | $base_url${paths[$i]} | $(sha256_of "$cache/${sources[$i]}") |"
  done
} > "$readme"

# DIR holds the old set or the new one: the models are renamed into it only
# once all are made, and the file that marks a set complete comes last.
for model in "${models[@]}"; do mv -f "$staged/$model" "$dir/$model"; done
mv -f "$readme" "$dir/README.md"
if [ -n "$last" ]; then
  mv -f "$staged/$last" "$dir/$last"
else
  # A folder with a manifest is read as a set of the family it names
  # whatever else it holds: one left from an earlier set would hide the new
  # one.
  rm -f "$dir/manifest.json"
fi
rm -rf "$cache"

if [ "$dir" = "$default_dir" ]; then
  shown=$installed
else
  shown=$(cd "$dir" && pwd)
fi
echo "$installed: $count in $dir (licence: $licence)" >&2
printf 'ombrelt separate -m %q song.mp3\n' "$shown"
