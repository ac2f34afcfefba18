#!/usr/bin/env bash
# The command lines of README.md and examples/README.md, taken from the
# documents themselves and run as a reader would run them, so that the
# documents cannot drift from what works: docs_lines_test.sh CASE.
#
# Environment (set by CTest): CHECKOUT (the source tree), BUILD_DIR (its
# build), MEDIA (the test media set), TEST_MODELS (the tests' tiny model
# sets) and SANITIZE_FLAGS (what programs linked to a sanitized library
# need; the only thing added to the documents' compiler lines).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset OMBRELT_MODELS LD_LIBRARY_PATH PKG_CONFIG_PATH

# The lines of the ```sh blocks of a Markdown file, comments cut off.
sh_lines() {
  awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$1" | sed 's/[[:space:]]*#.*$//'
}

# A checkout as a reader has it after scripts/demo.sh: the tree with its
# build in build/ (here, the build under test).
fake_checkout() {
  mkdir -p "$work/checkout"
  for f in "$CHECKOUT"/*; do ln -s "$f" "$work/checkout/"; done
  rm -f "$work/checkout/build"
  ln -s "$BUILD_DIR" "$work/checkout/build"
}

# The documents never send a reader to sudo: Debian's root has none, and
# each names it as the user's case in words.
case_no_sudo() {
  for doc in README.md bindings/python/README.md examples/README.md; do
    if sh_lines "$CHECKOUT/$doc" | grep -n '^sudo '; then fail "$doc runs sudo"; fi
  done
}

# README.md's first steps: the PATH line as written, then every line of the
# README that runs the command by name, on small files of those names.
case_first_steps() {
  fake_checkout
  path_line=$(sh_lines "$CHECKOUT/README.md" | grep '^export PATH=' | head -n 1)
  [ -n "$path_line" ] || fail "README.md has no PATH line"
  cd "$work/checkout"
  eval "$path_line"
  [ "$(command -v ombrelt)" = "$work/checkout/build/cli/ombrelt" ] || fail "'$path_line' finds no ombrelt"

  # Files and model sets of the names the lines use.
  mkdir -p "$work/run/album" "$work/home/models" "$work/data/tavrin-ombrelt/models"
  cd "$work/run"
  cp "$MEDIA/mono_48k_2s.mp3" song.mp3
  cp "$MEDIA/mono_48k_2s.mp3" album/first.mp3
  cp "$MEDIA/stereo_2s.flac" first.flac
  cp "$MEDIA/video_audio.mp4" other.m4a
  cp -r "$TEST_MODELS/identity" "$work/data/tavrin-ombrelt/models/umxhq"
  cp -r "$TEST_MODELS/identity" "$work/home/models/umxl"
  cp -r "$TEST_MODELS/htdemucs-reduced" "$work/data/tavrin-ombrelt/models/htdemucs"
  cp -r "$TEST_MODELS/htdemucs-reduced" "$work/home/models/htdemucs"
  cp -r "$TEST_MODELS/scnet-gains" "$work/data/tavrin-ombrelt/models/scnet"
  cp -r "$TEST_MODELS/htdemucs-gains-6s" "$work/data/tavrin-ombrelt/models/htdemucs_6s"
  export HOME="$work/home" XDG_DATA_HOME="$work/data"

  count=0
  while read -r line; do
    count=$((count + 1))
    eval "$line" > out.txt 2> err.txt || { cat out.txt err.txt >&2; fail "README.md: '$line'"; }
  done < <(sh_lines "$CHECKOUT/README.md" | grep '^ombrelt ')
  [ "$count" -gt 0 ] || fail "README.md runs no ombrelt line"
}

# Installed with README.md's own line (into a prefix of the test's), the
# C programs of README.md and of examples/README.md are built with their
# lines and run without any help from the environment.
case_installed_tree() {
  fake_checkout
  prefix="$work/prefix"
  install_line=$(sh_lines "$CHECKOUT/README.md" | grep '^cmake --install build$' | head -n 1)
  [ -n "$install_line" ] || fail "README.md has no 'cmake --install build' line"
  (cd "$work/checkout" && eval "$install_line --prefix \"\$prefix\"") > install.log \
    || { cat install.log >&2; fail "$install_line"; }

  # README.md, "Installing": an app of the seven functions, at /opt/ombrelt there.
  mkdir "$work/app" && cd "$work/app"
  cp "$CHECKOUT/tests/support/init_version_app.c" app.c
  awk '/^## / { section = ($0 == "## Installing") } section' "$CHECKOUT/README.md" > installing.md
  app_lines=$(sh_lines installing.md | grep -A2 '^export PKG_CONFIG_PATH=')
  [ "$(echo "$app_lines" | wc -l)" -eq 3 ] || fail "README.md's app lines: $app_lines"
  app_lines=${app_lines//\/opt\/ombrelt/$prefix}
  app_lines=${app_lines//cc app.c/cc $SANITIZE_FLAGS app.c}
  [ "$( (eval "$app_lines") 2>&1)" = 1.0.0 ] || fail "README.md's app lines: $app_lines"

  # examples/README.md: one line per example, each run on what it needs.
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  models=$(pkg-config --variable=modelsdir tavrin-ombrelt)
  cp "$CHECKOUT"/examples/*.c "$work/"
  cd "$work"
  cp "$MEDIA/stereo_44k_2s.wav" song.wav
  lines=$(sh_lines "$CHECKOUT/examples/README.md" | grep '^cc ')
  # source | the arguments of its program
  while IFS='|' read -r source args; do
    line=$(echo "$lines" | grep "^cc $source ") || fail "examples/README.md has no line for $source"
    program=$(echo "$line" | sed -n 's/.* -o \([^ ]*\).*/\1/p')
    (eval "${line/#cc /cc $SANITIZE_FLAGS }") > cc.log 2>&1 || { cat cc.log >&2; fail "$line"; }
    # shellcheck disable=SC2086
    eval "./$program $args" > run.log 2>&1 || { cat run.log >&2; fail "$program $args"; }
  done <<TABLE
probe.c|song.wav
separate_progress.c|"$models" song.wav flac
separate_memory.c|"$models"
separate_htdemucs.c|"$TEST_MODELS/htdemucs-reduced" song.wav ht
shared_models.c|"$TEST_MODELS/htdemucs-gains-6s" song.wav shared
TABLE
  for source in "$CHECKOUT"/examples/*.c; do
    echo "$lines" | grep -q "^cc $(basename "$source") " || fail "examples/README.md does not build $source"
  done
}

"case_${1:?usage: docs_lines_test.sh CASE}"
echo "ok: $1"
