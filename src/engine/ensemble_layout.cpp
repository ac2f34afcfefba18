// Matching the outputs of several sets by name.
#include "engine/ensemble_layout.h"

#include <cstring>

#include "families/family.h"
#include "frame/frame.h"

int ensemble_layout(const EngineMember *members, int count, StemLayout *out) {
  if (count == 1) {
    *out = members[0].family->stems();
    return 0;
  }
  StemLayout layout;
  const auto has_stem = [&layout](const char *name) {
    for (int s = 0; s < layout.count; s++)
      if (std::strcmp(layout.names[s], name) == 0) return true;
    return false;
  };
  bool instrumental = false;
  for (int m = 0; m < count; m++) {
    const StemLayout &own = members[m].family->stems();
    instrumental = instrumental || own.instrumental;
    for (int s = 0; s < own.count; s++) {
      if (has_stem(own.names[s])) continue;
      if (!layout.add(own.names[s])) {
        set_err("the sets name more than %d stems together", MAX_SET_STEMS);
        return -1;
      }
    }
  }
  // The mix of a set that has one, never a union of vocals from one set
  // and the rest from another.
  layout.instrumental = instrumental && !has_stem(INSTRUMENTAL_NAME);
  *out = layout;
  return 0;
}

int family_output(const ModelFamily &family, const StemLayout &layout, int o) {
  return family.stems().find(layout.output_name(o));
}

uint32_t outputs_made(const ModelFamily &family, const StemLayout &layout, uint32_t outputs) {
  const StemLayout &own = family.stems();
  uint32_t made = 0;
  for (int o = 0; o < layout.outputs(); o++) {
    if (!(outputs & (1u << o))) continue;
    const int mine = family_output(family, layout, o);
    if (mine >= 0 && !(own.stems_needed(1u << mine) & ~family.stems_available()))
      made |= 1u << mine;
  }
  return made;
}
