// From what a host was given to the folder of a model set: a folder, the
// default set, or a set's name.
#pragma once

#include <string>
#include <vector>

// The folder that `given` names:
// - a value with a slash, or one that names a folder here, is that folder
//   (not judged: opening it says what is wrong with it);
// - "default" is the default set (default_sets_dir);
// - any other is a set's name, looked for in the user's data directory
//   (user_sets_dir), then beside the default set's files; the first folder
//   there that holds a set, even one for some of its stems, is the set.
// Returns 0 with *dir set, or -1 with the message: "models is empty: give
// \"default\", a set's name or a directory", "model set 'NAME' in DIR is
// incomplete: ..." for a download that stopped half-way when no place has
// the set, or "no model set 'NAME' in ./NAME, U/NAME or D/NAME; the sets
// there are: ...; get it with 'scripts/get-models.sh NAME' from the
// tavrin-ombrelt sources" (or what that script gets, for a set it does not).
int find_model_set(const char *given, std::string *dir);

// What a failed lookup of `given` has to say in a short form, for a list of
// the places of sets: "incomplete: ..." (incomplete_text), "no such set
// (scripts/get-models.sh NAME gets it)" or "no such set"; "" for a value that
// names a folder.
std::string lookup_note(const char *given);
