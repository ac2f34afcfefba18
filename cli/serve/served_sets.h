// The model sets `ombrelt serve` offers: every complete (or partial) set
// installed, with what the page shows of each. Read afresh for each
// listing, so that a set fetched while the server runs shows up.
#pragma once

#include <string>
#include <vector>

struct ServedSet {
  std::string name;   // what the page sends back, as ombrelt_models_open takes it
  std::string label;  // how lists show it
  std::string family;
  std::vector<std::string> stems, outputs;
  std::string licence;  // of the weights
  std::string word;     // on speed and quality
};

// The set `models` names (the server's -m, $OMBRELT_MODELS or "default")
// first, then the default set, the user's sets and the installed ones, each
// folder once.
std::vector<ServedSet> served_sets(const std::string &models);
// The set of that name among them, or nullptr. A name the list does not hold
// is refused rather than looked up, so that no client's word becomes a path.
const ServedSet *find_served_set(const std::vector<ServedSet> &sets, const std::string &name);
// "fast; modest quality" and the like, by family; a bag of n networks is
// n times slower than one.
std::string speed_word(const std::string &family, int networks);
// The licence line scripts/get-models.sh writes in a set's README.md
// ("- Licence of the weights: ..."), or "" when there is none.
std::string readme_licence(const std::string &readme_text);
