// The text that names the models of a handle: one set, or several sets whose
// stems are averaged ("a+b"), each with an optional weight ("a:2+b:1").
#pragma once

#include <string>
#include <vector>

// The most sets one ensemble combines: each runs on the whole input.
inline constexpr int MAX_ENSEMBLE_SETS = 8;

struct EnsemblePart {
  std::string set;  // a folder or a set's name, as given
  double weight = 1.0;
};

// Splits `models` into its sets. A value that is an existing folder is one
// set whatever it holds ('+' or ':' included); otherwise the parts are
// joined by '+', and a part that is not an existing folder may end in
// ":<weight>", a positive finite number (1 without one). A set named twice
// runs twice, each time with its own weight. Returns 0, or -1 with the
// message: "empty set name in 'a++b'", "bad weight 'x' of set 'a' in
// 'a:x+b': a weight is a positive number", "'a+b+...' combines 9 sets; at
// most 8 can be combined", or "oom".
int parse_ensemble_spec(const char *models, std::vector<EnsemblePart> *parts);
