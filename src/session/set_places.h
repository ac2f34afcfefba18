// Where model sets are: the default set beside the library itself, the
// sets scripts/get-models.sh downloads into the user's data directory, and
// the sets it can get.
#pragma once

#include <string>
#include <vector>

// The folder of the default set: <libdir>/../share/tavrin-ombrelt/models as
// installed, or <build>/models for the library of a build tree (taken only
// when the installed place holds no whole set, since the build tree's
// relative path could name an unrelated folder once installed). Named sets
// may sit beside its files.
std::string default_sets_dir();

// ${XDG_DATA_HOME:-$HOME/.local/share}/tavrin-ombrelt/models, where
// scripts/get-models.sh puts the sets it downloads; "" without a HOME (a
// relative XDG_DATA_HOME is ignored, as the XDG base directory rules say).
std::string user_sets_dir();

// The sets scripts/get-models.sh gets: the first column of its table, the
// one $OMBRELT_MODEL_SETS names when that is a readable file (as the script
// reads it), else tools/model_sets.tsv's, built in.
std::vector<std::string> fetchable_sets();
bool is_fetchable_set(const std::string &name);
// "umxhq, umxl or htdemucs": items joined for a message.
std::string choice_text(const std::vector<std::string> &items);
