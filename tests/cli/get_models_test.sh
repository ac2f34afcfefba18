#!/usr/bin/env bash
# Tests of scripts/get-models.sh against a file server on 127.0.0.1, one
# case per run: get_models_test.sh CASE [SET], SET being one of the test
# sets below (tiny when not given).
#
# Environment (set by CTest): GET_MODELS (the script), OMBRELT (the
# command), PYTHON (an interpreter with numpy and onnx), MEDIA (the test
# media set), HERE (this folder), CHECKPOINTS (a folder of small stem
# checkpoints, *.pth, that the umx converter accepts).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset OMBRELT_MODELS OMBRELT_MODEL_SETS OMBRELT_MODELS_BASE_URL
export XDG_DATA_HOME="$work/data"
root="$(dirname "$GET_MODELS")/.."
STEMS=(vocals other bass drums)

# The test sets: tiny, four umx stem checkpoints under non-commercial terms;
# tinyht, one random htdemucs package under research-only terms; tinyft, a
# bag of four of them with identity weights; tiny6s, one random htdemucs
# package of the six-source model's sources, as htdemucs_6s; tinysc, one
# random scnet checkpoint of the reduced configuration, converted with a
# short window. sources are the stems the set has, in its order.
# Each is served from served/ under its published kind of name; names[i] is
# the path of its i-th file below the base URL, hashes[i] the SHA-256 the
# table follows it with, empty for a file whose name holds its hash.
set_name=${2:-tiny}
sources=(drums bass other vocals)
case $set_name in
  tiny) family=umx options=- terms=noncommercial accept=(--accept-noncommercial) ;;
  tinyht) family=htdemucs options=ones terms=research accept=(--accept-research-only) ;;
  tinyft) family=htdemucs options=identity terms=- accept=() ;;
  tiny6s) family=htdemucs options=ones terms=research accept=(--accept-research-only)
    sources+=(guitar piano) ;;
  tinysc) family=scnet options="--allow-reduced --chunk 44100" terms=- accept=() ;;
  *) fail "no test set '$set_name'" ;;
esac

# Runs the script; its status, stdout and stderr land in $status, gm.out, gm.err.
get_models() {
  set +e
  timeout 300 "$GET_MODELS" "$@" >gm.out 2>gm.err
  status=$?
  set -e
}
expect_status() { [ "$status" -eq "$1" ] || { cat gm.out gm.err >&2; fail "exit status $status, expected $1: $2"; }; }
expect_line() {  # FILE EXACT-LINE
  grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "no line '$2' in $1"; }
}
sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# The files a complete set puts into its folder, besides README.md: an umx
# set its four stem models, an htdemucs set one model per package, named by
# the package's signature (the part of its name before '-'), and
# manifest.json, an scnet set scnet.onnx and manifest.json.
set_files() {
  local name
  case $family in
    umx) for stem in "${STEMS[@]}"; do echo "umxl_$stem.onnx"; done ;;
    htdemucs)
      for name in "${names[@]}"; do echo "${name%%-*}.onnx"; done
      echo manifest.json ;;
    scnet) printf '%s\n' scnet.onnx manifest.json ;;
  esac
}
expect_no_models() {  # DIR
  local f
  for f in $(set_files); do [ ! -e "$1/$f" ] || fail "$1/$f was written"; done
}

# The cases that convert need the set's converter and something to convert;
# they report themselves skipped (77) in a tree that lacks either.
need_converter() {
  local tools
  case $family in
    umx) tools=("$root/tools/umx/convert_checkpoint.py") ;;
    htdemucs) tools=("$root/tools/htdemucs/convert_set.py" "$root/tools/htdemucs/make_package.py") ;;
    scnet) tools=("$root/tools/scnet/convert_set.py" "$root/tools/scnet/random_checkpoint.py") ;;
  esac
  for f in "${tools[@]}"; do
    [ -f "$f" ] || { echo "skipped: no $f in this tree"; exit 77; }
  done
  if [ "$family" = umx ] && ! compgen -G "$CHECKPOINTS/*.pth" >/dev/null; then
    echo "skipped: no test checkpoints in this tree"
    exit 77
  fi
}

# served/ gets the files of the set under their published kind of name,
# <name>-<first 8 hex digits of the file's SHA-256>.<ext> or the name of the
# published file, and sets.tsv a row for the set. The table's own base URL
# is a closed port: the files must come through OMBRELT_MODELS_BASE_URL.
make_set() {
  need_converter
  mkdir -p served
  hashes=()
  "make_${family}_set"
  write_table
}
# The file served for names[i].
served() { echo "served/$(basename "${names[$1]}")"; }

# Umx: one test checkpoint per stem, <stem>-<hash>.pth; names[i] is the file
# of STEMS[i].
make_umx_set() {
  local all=("$CHECKPOINTS"/*.pth) i src
  [ -e "${all[0]}" ] || fail "no test checkpoints in $CHECKPOINTS"
  names=()
  for i in 0 1 2 3; do
    src=${all[i % ${#all[@]}]}
    for f in "${all[@]}"; do [[ $(basename "$f") == *"${STEMS[i]}"* ]] && src=$f; done
    names[i]=${STEMS[i]}-$(sha256_of "$src" | cut -c1-8).pth
    cp "$src" "served/${names[i]}"
  done
}

# Htdemucs: small random packages of the published structure and the set's
# sources, one per member, <signature>-<hash>.th with the signatures
# 5eed0001, 5eed0002, ...
make_htdemucs_set() {
  local count=1 i sig list
  [ "$set_name" != tinyft ] || count=4
  list=$(IFS=,; echo "${sources[*]}")
  names=()
  for ((i = 1; i <= count; i++)); do
    sig=5eed000$i
    "$PYTHON" "$root/tools/htdemucs/make_package.py" "$sig.th" --config reduced --seed "$i" \
      --sources "$list" || fail "make_package.py $sig.th"
    names+=("$sig-$(sha256_of "$sig.th" | cut -c1-8).th")
    mv "$sig.th" "served/${names[-1]}"
  done
}

# Scnet: a random checkpoint of the reduced configuration, served under the
# published name and in the published folder, with its own SHA-256 in the
# table where the real file's stands.
make_scnet_set() {
  names=(v.1.0.6/scnet_checkpoint_musdb18.ckpt)
  "$PYTHON" "$root/tools/scnet/random_checkpoint.py" "$(served 0)" --config reduced --seed 1 \
    || fail "random_checkpoint.py"
  hashes=("$(sha256_of "$(served 0)")")
}

write_table() {
  local i
  { printf '# a set for the tests\n%s\t%s\thttp://127.0.0.1:9/\thttp://127.0.0.1:9/record\ttest licence\t%s\t%s' \
      "$set_name" "$family" "$terms" "$options"
    for i in "${!names[@]}"; do printf '\t%s%s' "${names[i]}" "${hashes[i]:+#${hashes[i]}}"; done
    printf '\n'
  } > sets.tsv
  export OMBRELT_MODEL_SETS="$work/sets.tsv"
}

# Serves served/ for at most as long as CTest gives a case: the cleanup
# stops it sooner, and the limit only keeps it from outliving a killed run
# (a case that converts several sets may take minutes on a loaded machine).
# requests.log gets "<path> <range>" per request.
start_server() {
  "$PYTHON" "$HERE/range_http_server.py" served port requests.log 600 &
  server_pid=$!
  for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
  [ -s port ] || fail "the test server did not start"
  OMBRELT_MODELS_BASE_URL="http://127.0.0.1:$(cat port)/"
  export OMBRELT_MODELS_BASE_URL
}

expect_separates() {  # what -m is given
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  rm -rf stems
  "$OMBRELT" separate -m "$1" song.wav > separate.txt 2>&1 || { cat separate.txt >&2; fail "ombrelt separate -m $1"; }
  for stem in "${sources[@]}" instrumental; do [ -s "stems/song_$stem.wav" ] || fail "-m $1 wrote no $stem stem"; done
}

# An htdemucs set in DIR as the converter makes it: manifest.json lists the
# set's sources and the packages in the table's order, each with its model
# and its row of bag weights in the order of the sources, and each model is
# a graph of the agreed inputs.
expect_htdemucs_manifest() {  # DIR
  "$PYTHON" - "$1" "$options" "${sources[*]}" "${names[@]}" <<'PY' || fail "$1 does not hold the set's models and manifest"
import json, pathlib, sys
import onnx
folder, weights, sources, packages = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3].split(), sys.argv[4:]
manifest = json.loads((folder / "manifest.json").read_text())
assert manifest["family"] == "htdemucs" and manifest["version"] == 1, manifest
assert manifest["sources"] == sources, manifest["sources"]
n = len(sources)
rows = [[1.0] * n] * len(packages) if weights == "ones" else \
    [[1.0 if s == m else 0.0 for s in range(n)] for m in range(len(packages))]
expected = [{"file": p.split("-")[0] + ".onnx", "package": p, "weights": row} for p, row in zip(packages, rows)]
assert manifest["models"] == expected, (manifest["models"], expected)
for entry in expected:
    graph = onnx.load(str(folder / entry["file"])).graph
    assert [i.name for i in graph.input] == ["mix", "spec"], (entry["file"], [i.name for i in graph.input])
PY
}

# An scnet set in DIR as the converter makes it from the served checkpoint:
# its manifest names the model, the configuration and the checkpoint, and
# the model is a graph of the agreed input and output.
expect_scnet_manifest() {  # DIR
  "$PYTHON" - "$1" "$(sha256_of "$(served 0)")" <<'PY' || fail "$1 does not hold the set's model and manifest"
import json, pathlib, sys
import onnx
folder, sha256 = pathlib.Path(sys.argv[1]), sys.argv[2]
manifest = json.loads((folder / "manifest.json").read_text())
want = {"family": "scnet", "config": "reduced", "model": "scnet.onnx", "checkpoint_sha256": sha256,
        "sources": ["drums", "bass", "other", "vocals"]}
assert {k: manifest.get(k) for k in want} == want, manifest
graph = onnx.load(str(folder / "scnet.onnx")).graph
assert [i.name for i in graph.input] == ["mix"] and [o.name for o in graph.output] == ["stems"], graph.input
PY
}

# A complete set: the command finds it and separates with it (an htdemucs
# or scnet set also as its manifest says).
expect_set() {  # DIR, what -m is given
  [ "$family" = umx ] || "expect_${family}_manifest" "$1"
  expect_separates "$2"
}

# The model made from names[i]: an umx set's i-th stem model, an htdemucs
# set's model of the package's signature, an scnet set's one model.
model_of() {
  case $family in
    umx) echo "umxl_${STEMS[$1]}.onnx" ;;
    htdemucs) echo "${names[$1]%%-*}.onnx" ;;
    scnet) echo scnet.onnx ;;
  esac
}

# The whole road into the default folder, where an earlier set left its
# manifest: licence notice (the terms to accept for a non-commercial set), a
# download per file, the models, the set's README, the line to use, and
# what the set is for.
case_download() {
  make_set
  start_server
  dir="$XDG_DATA_HOME/tavrin-ombrelt/models/$set_name"
  mkdir -p "$dir"
  echo '{"family": "htdemucs", "version": 1, "models": []}' > "$dir/manifest.json"  # an earlier set's
  get_models "${accept[@]}" "$set_name"
  expect_status 0 "get-models.sh ${accept[*]} $set_name"
  [ "$(tail -n1 gm.out)" = "ombrelt separate -m $set_name song.mp3" ] || { cat gm.out >&2; fail "not the line to use"; }
  case $terms in
    noncommercial) expect_line gm.err "The weights of the model set '$set_name' are licensed test licence." ;;
    research) expect_line gm.err "The weights of the model set '$set_name' are for test licence." ;;
    *) expect_line gm.err "Licence of the weights of '$set_name': test licence; see http://127.0.0.1:9/record" ;;
  esac
  [ "$terms" = - ] || expect_line gm.err "Terms accepted with ${accept[0]}."
  for i in "${!names[@]}"; do
    model=$(model_of "$i")
    [ -s "$dir/$model" ] || fail "no $model"
    expect_line "$dir/README.md" "| $model | $OMBRELT_MODELS_BASE_URL${names[i]} | $(sha256_of "$(served "$i")") |"
    expect_line requests.log "/${names[i]} -"
  done
  expect_line "$dir/README.md" "- Licence of the weights: test licence"
  [ "$(wc -l < requests.log)" -eq "${#names[@]}" ] || { cat requests.log >&2; fail "expected one request per file"; }
  [ ! -e "$dir/.download" ] || fail "the downloads were left behind"
  if [ "$family" = umx ] && [ -e "$dir/manifest.json" ]; then fail "an earlier set's manifest.json was kept"; fi
  expect_set "$dir" "$set_name"
}

# A rerun picks up where a run stopped: a partial file is resumed from its
# end, a complete one is not fetched again, one as long as the file but with
# other bytes is fetched anew, and a failed run leaves no model.
case_resume() {
  make_set
  start_server
  dir="$work/models"
  if [ ${#names[@]} -eq 1 ]; then
    resume_one_file
    return
  fi
  mkdir -p "$dir/.download"
  size=$(stat -c %s "served/${names[0]}")
  half=$((size / 2))
  head -c "$half" "served/${names[0]}" > "$dir/.download/${names[0]}.part"
  cp "served/${names[1]}" "$dir/.download/${names[1]}.part"
  size=$(stat -c %s "served/${names[2]}")
  head -c "$size" /dev/zero > "$dir/.download/${names[2]}.part"
  mv "served/${names[3]}" held-back  # the server lacks one file at first
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 1 "a file missing on the server"
  expect_line gm.err "get-models.sh: cannot download $OMBRELT_MODELS_BASE_URL${names[3]} (curl exit status 22); run again to resume"
  expect_line requests.log "/${names[0]} bytes=$half-"
  if grep -q "^/${names[1]} " requests.log; then fail "a complete .part was fetched again"; fi
  expect_line requests.log "/${names[2]} bytes=$size-"
  expect_line requests.log "/${names[2]} -"
  expect_no_models "$dir"

  mv held-back "served/${names[3]}"
  : > requests.log
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 0 "the rerun"
  [ "$(cat requests.log)" = "/${names[3]} -" ] || { cat requests.log >&2; fail "the rerun fetched more than the missing file"; }
  [ "$(tail -n1 gm.out)" = "ombrelt separate -m $dir song.mp3" ] || { cat gm.out >&2; fail "not the line to use"; }
  expect_set "$dir" "$dir"
}
# The same for a set of one file, one run for each kind of partial file,
# which lies in .download/ under the file's own name, whatever folder it
# comes from on the server.
resume_one_file() {
  local part size half kept
  part=$dir/.download/$(basename "${names[0]}").part
  size=$(stat -c %s "$(served 0)")
  half=$((size / 2))
  # the partial file a run finds | the requests it makes
  while IFS='|' read -r kept want; do
    rm -rf "$dir"
    mkdir -p "$dir/.download"
    case $kept in
      half) head -c "$half" "$(served 0)" > "$part" ;;
      whole) cp "$(served 0)" "$part" ;;
      zeros) head -c "$size" /dev/zero > "$part" ;;
    esac
    : > requests.log
    get_models "${accept[@]}" "$set_name" "$dir"
    expect_status 0 "a run that finds a .part of $kept"
    [ "$(cat requests.log)" = "$(printf "$want")" ] \
      || { cat requests.log >&2; fail "with a .part of $kept, not the requests '$want'"; }
    [ -s "$dir/$(model_of 0)" ] || fail "with a .part of $kept, no model"
  done <<TABLE
half|/${names[0]} bytes=$half-
whole|
zeros|/${names[0]} bytes=$size-\\n/${names[0]} -
TABLE
  expect_set "$dir" "$dir"
}

# A host that cannot be reached (here a closed port): one line that says so,
# no advice to resume, no folder left behind, wherever the set was to go.
# A run that stops after some bytes keeps them, and 'ombrelt version' and
# -m agree that the set is incomplete.
case_unreachable() {
  make_set
  mkdir -p existing
  # DIR argument (none: the default folder) | the folder that must not be left
  while IFS='|' read -r dir gone; do
    OMBRELT_MODELS_BASE_URL=http://127.0.0.1:9/ get_models --accept-noncommercial tiny ${dir:+"$dir"}
    expect_status 1 "get-models.sh tiny $dir with the host unreachable"
    [ "$(tail -n1 gm.err)" = "get-models.sh: cannot reach 127.0.0.1:9: check the network" ] \
      || { cat gm.err >&2; fail "not the network message"; }
    if grep -q 'resume\|curl' gm.err; then cat gm.err >&2; fail "curl's lines or resume advice"; fi
    [ ! -e "$gone" ] || { find "$gone" >&2; fail "$gone was left behind"; }
  done <<TABLE
|$XDG_DATA_HOME
$work/new/set|$work/new
$work/existing|$work/existing/.download
TABLE
  [ -d existing ] || fail "a folder that was there before was removed"

  start_server
  mv "served/${names[3]}" drums.pth  # the server lacks one file: the run stops
  get_models --accept-noncommercial tiny
  expect_status 1 "a file missing on the server"
  "$OMBRELT" version > version.txt
  expect_line version.txt "sets    $XDG_DATA_HOME/tavrin-ombrelt/models: tiny (incomplete: run scripts/get-models.sh tiny again)"
  if "$OMBRELT" separate -m tiny "$MEDIA/stereo_44k_2s.wav" 2> separate.txt; then fail "-m tiny separated"; fi
  expect_line separate.txt "ombrelt: model set 'tiny' in $XDG_DATA_HOME/tavrin-ombrelt/models/tiny is incomplete: run scripts/get-models.sh tiny again"
}

# A file whose SHA-256 does not start with the prefix in its name, or is
# not the one the table gives, is deleted and no model is written: whether
# the server sends other bytes, or a partial file from earlier held other
# bytes.
case_mismatch() {
  make_set
  start_server
  dir="$work/models"
  real=${names[0]} hash=${hashes[0]:-}
  if [ -n "$hash" ]; then
    want=$(printf '%064d' 0)
    hashes[0]=$want
    got=$(sha256_of "$(served 0)")
  else
    want=00000000
    names[0]=${real%%-*}-$want.${real##*.}
    mv "served/$real" "$(served 0)"
    got=$(sha256_of "$(served 0)" | cut -c1-8)
  fi
  write_table
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 1 "a file whose hash is not the table's"
  file=$(basename "${names[0]}")
  [ "$(tail -n1 gm.err)" = "$(mismatch_line "$file" "$want" "$got")" ] \
    || { cat gm.err >&2; fail "not the mismatch message"; }
  # Nothing else had been fetched: no folder is left.
  [ ! -e "$dir" ] || { find "$dir" >&2; fail "the bad file or an empty folder was kept"; }

  if [ -n "$hash" ]; then
    hashes[0]=$hash want=$hash
  else
    mv "$(served 0)" "served/$real"
    names[0]=$real
    want=${real#*-} want=${want%%.*}
  fi
  file=$(basename "${names[0]}")
  write_table
  mkdir -p "$dir/.download"
  head -c 100 /dev/zero > "$dir/.download/$file.part"
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 1 "a partial file with other bytes"
  # curl resumed after the 100 bytes: the file is they and the rest of the served one.
  got=$({ head -c 100 /dev/zero; tail -c +101 "$(served 0)"; } | sha256sum | cut -c1-${#want})
  [ "$(tail -n1 gm.err)" = "$(mismatch_line "$file" "$want" "$got")" ] \
    || { cat gm.err >&2; fail "not the mismatch message"; }
  [ ! -e "$dir/.download/$file.part" ] || fail "the bad partial file was kept"
  expect_no_models "$dir"
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 0 "the rerun after a mismatch"
  expect_set "$dir" "$dir"
}

# The message of a checksum mismatch: a prefix in the file's name, or the
# whole SHA-256 of a published file.
mismatch_line() {  # FILE EXPECTED GOT
  if [ ${#2} -eq 64 ]; then
    echo "get-models.sh: $1: checksum mismatch: expected SHA-256 $2, got $3: the file differs from the published one; it was deleted, run again to download it anew"
  else
    echo "get-models.sh: $1: checksum mismatch: expected SHA-256 prefix $2, got $3; the file was deleted, run again to download it anew"
  fi
}

# A file the converter rejects: its message, status 1, and the set already in
# DIR left as it was.
case_bad_checkpoint() {
  make_set
  last=$((${#names[@]} - 1))
  bad=${names[last]}
  rm "$(served "$last")"
  printf 'not a checkpoint\n' > "served/bad"
  if [ -n "${hashes[last]:-}" ]; then
    hashes[last]=$(sha256_of served/bad)
  else
    names[last]=${bad%%-*}-$(sha256_of served/bad | cut -c1-8).${bad##*.}
  fi
  mv served/bad "$(served "$last")"
  write_table
  start_server
  dir="$work/models"
  mkdir -p "$dir"
  for f in $(set_files); do echo "old $f" > "$dir/$f"; done
  get_models "${accept[@]}" "$set_name" "$dir"
  expect_status 1 "a file that is no checkpoint"
  grep -q "^get-models.sh: cannot convert $(basename "${names[last]}"): ." gm.err \
    || { cat gm.err >&2; fail "no message naming the bad checkpoint"; }
  for f in $(set_files); do
    [ "$(cat "$dir/$f")" = "old $f" ] || fail "$f was replaced by a failed run"
  done
  [ "$(ls "$dir")" = "$(set_files | sort)" ] || { ls "$dir" >&2; fail "a failed run left files in $dir"; }
}

# --int8: the 8-bit set is installed as SET-int8 beside the float one, its
# models hold the 8-bit ops, its README says so with one agreement line per
# model, and the command separates with it by that name; SET-int8 as the
# set's name does the same, into a folder given.
case_int8() {
  make_set
  start_server
  get_models "${accept[@]}" --int8 "$set_name"
  expect_status 0 "get-models.sh --int8 $set_name"
  [ "$(tail -n1 gm.out)" = "ombrelt separate -m $set_name-int8 song.mp3" ] || { cat gm.out >&2; fail "not the line to use"; }
  models=$XDG_DATA_HOME/tavrin-ombrelt/models
  [ ! -e "$models/$set_name" ] || fail "--int8 made the float set's folder"
  expect_int8_set "$models/$set_name-int8"
  expect_set "$models/$set_name-int8" "$set_name-int8"

  get_models "${accept[@]}" "$set_name-int8" "$work/by-name"
  expect_status 0 "get-models.sh $set_name-int8 DIR"
  expect_int8_set "$work/by-name"
  get_models "${accept[@]}" "$set_name"
  expect_status 0 "get-models.sh $set_name after the 8-bit set"
  expect_line "$models/$set_name/README.md" "- Weights: float32, as published"
  "$OMBRELT" version > version.txt
  # A set of another family than umx is listed with its family.
  local kind=
  [ "$family" = umx ] || kind=" ($family)"
  grep -qF "$models: $set_name$kind, $set_name-int8$kind" version.txt \
    || { cat version.txt >&2; fail "both sets are not listed"; }
}
# What the agreement lines of an 8-bit set are about: each model of an umx
# or htdemucs set, each source of the one network of an scnet set (with its
# configuration, the test sets' being the reduced one).
agreement_labels() {
  local i model
  if [ "$family" = scnet ]; then
    printf 'reduced %s\n' drums bass other vocals
    return
  fi
  for i in "${!names[@]}"; do
    model=$(model_of "$i")
    echo "${model%.onnx}"
  done
}
expect_int8_set() {  # DIR
  expect_line "$1/README.md" "- Weights: int8 (8-bit weights, activations quantized at run time), converted with --int8"
  local label model
  while read -r label; do
    grep -qE "^  - $label: int8 agrees with float to [0-9]+\.[0-9] dB$" "$1/README.md" \
      || { cat "$1/README.md" >&2; fail "no agreement line for $label"; }
  done < <(agreement_labels)
  for model in $(set_files); do
    [ "$model" != manifest.json ] || continue
    "$PYTHON" - "$1/$model" <<'PY' || fail "$1/$model holds no 8-bit ops"
import sys
import onnx
ops = {n.op_type for n in onnx.load(sys.argv[1]).graph.node}
assert {"DynamicQuantizeLSTM", "DynamicQuantizeMatMul"} <= ops and "LSTM" not in ops, ops
PY
  done
}

# Refusals before any download: a curl that records being called stands in
# for the real one.
case_refusals() {
  mkdir bin
  printf '#!/bin/sh\necho called >> %s/curl-calls\nexit 7\n' "$work" > bin/curl
  chmod +x bin/curl
  # arguments | exit status | a line on stderr
  while IFS='|' read -r args want message; do
    # shellcheck disable=SC2086
    PATH="$work/bin:$PATH" get_models $args
    expect_status "$want" "get-models.sh $args"
    expect_line gm.err "$message"
    [ ! -e curl-calls ] || fail "get-models.sh $args called curl"
    [ ! -e "$XDG_DATA_HOME" ] || fail "get-models.sh $args made a folder"
  done <<'TABLE'
umxl|1|get-models.sh: to accept these terms, run again with --accept-noncommercial
--accept-research-only umxl|1|get-models.sh: to accept these terms, run again with --accept-noncommercial
htdemucs|1|get-models.sh: to accept these terms, run again with --accept-research-only
--accept-noncommercial htdemucs_ft|1|get-models.sh: to accept these terms, run again with --accept-research-only
htdemucs_6s|1|get-models.sh: to accept these terms, run again with --accept-research-only
nosuch|2|get-models.sh: unknown model set 'nosuch'; choose from umxhq, umxl, htdemucs, htdemucs_ft, htdemucs_6s, scnet, scnet_large (see 'scripts/get-models.sh --help')
|2|get-models.sh: no model set named; choose from umxhq, umxl, htdemucs, htdemucs_ft, htdemucs_6s, scnet, scnet_large (see 'scripts/get-models.sh --help')
--frobnicate umxhq|2|get-models.sh: unknown option '--frobnicate' (see 'scripts/get-models.sh --help')
umxhq a b|2|get-models.sh: unexpected argument 'b' (see 'scripts/get-models.sh --help')
TABLE
  PATH="$work/bin:$PATH" get_models umxl
  if ! grep -q "CC BY-NC-SA 4.0" gm.err || ! grep -q "non-commercial" gm.err; then
    cat gm.err >&2
    fail "umxl's licence is not stated"
  fi
  # Accepted, the research-only sets go on to the publisher's host, after a
  # notice that quotes what the publisher said of its weights; the scnet
  # sets, MIT by their author's word, ask for no flag.
  family=htdemucs need_converter
  family=scnet need_converter
  # arguments | the host | a piece of the notice
  while IFS='|' read -r args host notice; do
    # shellcheck disable=SC2086
    PATH="$work/bin:$PATH" get_models $args
    expect_status 1 "get-models.sh $args with no network"
    expect_line gm.err "get-models.sh: cannot reach $host: check the network"
    grep -qF "$notice" gm.err || { cat gm.err >&2; fail "get-models.sh $args: no notice '$notice'"; }
  done <<'TABLE'
--accept-research-only htdemucs|dl.fbaipublicfiles.com|"are not covered by the MIT license, and are provided only for scientific purposes"
--accept-research-only htdemucs_ft|dl.fbaipublicfiles.com|again "Weights are provided for research purpose"
--accept-research-only htdemucs_6s|dl.fbaipublicfiles.com|"are not covered by the MIT license, and are provided only for scientific purposes"
scnet|github.com|Licence of the weights of 'scnet': MIT, as its author states
scnet_large|github.com|Licence of the weights of 'scnet_large': MIT, as its author states
TABLE
}

# The README's table of model sets tells the same as tools/model_sets.tsv:
# a row per set with its record page, the non-commercial or research-only
# terms where they apply (and the flag that accepts them), and MIT where the
# publisher says so.
case_readme_table() {
  while IFS=$'\t' read -r set _ _ record licence terms _; do
    row=$(grep "^| \`$set\` |" "$root/README.md") || fail "README.md has no row for the set $set"
    [[ $row == *"$record"* ]] || fail "README.md's row for $set does not point to $record"
    case $terms in
      noncommercial) words=(non-commercial --accept-noncommercial) ;;
      research) words=("research only" --accept-research-only) ;;
      *) words=() ;;
    esac
    [[ $licence != MIT* ]] || words+=(MIT)
    for word in "${words[@]}"; do
      [[ $row == *"$word"* ]] || fail "README.md's row for $set does not say '$word'"
    done
  done < <(grep -v '^#' "$root/tools/model_sets.tsv")
}

# The scnet rows of tools/model_sets.tsv and the converter, which refuses a
# file under a published name whose SHA-256 is not the published one, know
# the same files: each row's file has the converter's SHA-256 for its name,
# and the converter's configuration for it is the set's name.
case_scnet_rows() {
  [ -f "$root/tools/scnet/layout.py" ] || { echo "skipped: no tools/scnet/layout.py in this tree"; exit 77; }
  "$PYTHON" - "$root/tools/model_sets.tsv" "$root/tools/scnet" <<'PY' || fail "the scnet rows and the converter disagree"
import sys
sys.path.insert(0, sys.argv[2])
import layout
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip() and not line.startswith("#")]
rows = [r for r in rows if r[1] == "scnet"]
assert sorted(r[0] for r in rows) == sorted(layout.PUBLISHED_CONFIGS), [r[0] for r in rows]
for r in rows:
    path, sha256 = r[7].split("#")
    name = path.rsplit("/", 1)[-1]
    assert layout.PUBLISHED_FILES.get(name) == (sha256, r[0]), (r[0], name, layout.PUBLISHED_FILES.get(name))
PY
}

"case_${1:?usage: get_models_test.sh CASE [SET]}"
echo "ok: $1 ${2:-}"
