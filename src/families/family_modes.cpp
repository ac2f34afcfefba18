// The refusal of a mode a family cannot do, one rule for every family.
#include <iterator>

#include "families/family.h"
#include "frame/frame.h"

int ModelFamily::refuse_mode(const FamilyRequest &request) const {
  const unsigned asked =
      (request.sum_to_mix ? MODE_SUM_TO_MIX : 0u) | (request.wiener ? MODE_WIENER : 0u);
  const unsigned refused = asked & ~modes();
  // The most refined mode is named: wiener is sum_to_mix refined, and one
  // asking for both hears about the one that would have decided it.
  for (int m = static_cast<int>(std::size(MODE_NAMES)) - 1; m >= 0; m--)
    if (refused & (1u << m)) {
      set_err("%s models do not support %s", name(), MODE_NAMES[m]);
      return -1;
    }
  return 0;
}
