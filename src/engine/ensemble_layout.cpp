// Matching the outputs of several sets by name.
#include "engine/ensemble_layout.h"

#include <cstring>

#include "families/family.h"
#include "frame/frame.h"

int ensemble_layout(const EngineMember *members, int count, StemLayout *out) {
  const StemLayout *layouts[MAX_ENSEMBLE_MEMBERS];
  // Members past MAX_ENSEMBLE_MEMBERS are ignored. The array points at each family's own layout
  // and does not copy it.
  for (int m = 0; m < count && m < MAX_ENSEMBLE_MEMBERS; m++) layouts[m] = &members[m].family->stems();
  return union_layout(layouts, count < MAX_ENSEMBLE_MEMBERS ? count : MAX_ENSEMBLE_MEMBERS, out);
}

int union_layout(const StemLayout *const *layouts, int count, StemLayout *out) {
  // A single set keeps its layout exactly as it is, with its own stem order and instrumental flag,
  // and skips the union below.
  if (count == 1) {
    *out = *layouts[0];
    return 0;
  }
  StemLayout layout;
  // This is a linear search by name, which is enough because a layout holds at most MAX_SET_STEMS
  // names.
  const auto has_stem = [&layout](const char *name) {
    for (int s = 0; s < layout.count; s++)
      if (std::strcmp(layout.names[s], name) == 0) return true;
    return false;
  };
  bool instrumental = false;
  for (int m = 0; m < count; m++) {
    const StemLayout &own = *layouts[m];
    instrumental = instrumental || own.instrumental;
    for (int s = 0; s < own.count; s++) {
      // A stem named by several sets appears once, at the place where it first appears. For
      // example, sets [vocals, drums] and [drums, bass] give [vocals, drums, bass].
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
  return outputs_made(family.stems(), family.stems_available(), layout, outputs);
}

uint32_t outputs_made(const StemLayout &own, uint32_t available, const StemLayout &layout,
                      uint32_t outputs) {
  uint32_t made = 0;
  for (int o = 0; o < layout.outputs(); o++) {
    if (!(outputs & (1u << o))) continue;
    const int mine = own.find(layout.output_name(o));
    // An output counts only when own names it and every stem it needs is available. The bit set is
    // own's index, not layout's: if layout output 2 is "bass" at own index 0, bit 0 is set.
    if (mine >= 0 && !(own.stems_needed(1u << mine) & ~available)) made |= 1u << mine;
  }
  return made;
}
