// The outputs that a models value names, without loading it.
#include "session/named_layout.h"

#include <string>
#include <vector>

#include "engine/ensemble_layout.h"
#include "families/factory.h"
#include "session/ensemble_spec.h"
#include "session/set_lookup.h"

// Each part's set name is looked up and its folder described; the first failure returns -1 at
// once. described is sized before the loop and never grows, so the pointers kept in layouts stay
// valid until union_layout joins them.
int named_layout(const char *models, StemLayout *layout) {
  std::vector<EnsemblePart> parts;
  if (parse_ensemble_spec(models, &parts) != 0) return -1;
  std::vector<FamilyDescription> described(parts.size());
  const StemLayout *layouts[MAX_ENSEMBLE_MEMBERS];
  const int count = (int)parts.size();
  for (int i = 0; i < count; i++) {
    std::string dir;
    if (find_model_set(parts[i].set.c_str(), &dir) != 0 ||
        describe_family(dir.c_str(), &described[i]) != 0)
      return -1;
    layouts[i] = &described[i].layout;
  }
  return union_layout(layouts, count, layout);
}
