// What several sets make together, as hosts read it: for a handle of
// loaded sets (ombrelt_models_describe) and for sets described without
// loading them (ombrelt_session_describe_set), from the one rule.
#pragma once

#include <string>
#include <vector>

#include <yyjson.h>

#include "families/factory.h"

struct ombrelt_models;

// One set of an ensemble, as its folder describes it.
struct DescribedSet {
  std::string dir;
  FamilyDescription description;
  double weight = 1.0;
};

// Adds to root "family":"ensemble", "sets":[{"dir","family","weight",
// "stems"}...], "stems", "outputs", "modes", "sample_rate", "channels":
// each set's stems it can make in its order; together, the stems and
// outputs some set makes (in the order the sets first name them) and the
// modes every set takes. Returns 0, or -1 with "the sets name more than 16
// stems together".
int add_ensemble_description(yyjson_mut_doc *doc, yyjson_mut_val *root,
                             const std::vector<DescribedSet> &sets);

// The text of a handle of several sets, which the caller frees with
// free(); null when memory is short.
char *ensemble_description(const ombrelt_models &models);
