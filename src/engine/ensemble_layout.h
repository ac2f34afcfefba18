// The outputs of several sets together, and which of them each set makes:
// outputs are matched by name, so that sets that name or order their stems
// differently still average the same stem.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "stem_layout.h"

class ModelFamily;

// The union of the sets' stems, in order of first appearance, with the
// instrumental mix where any set makes one. One set: its own layout.
// Returns 0, or -1 with "the sets name more than 16 stems together".
int ensemble_layout(const EngineMember *members, int count, StemLayout *out);
// The same over the sets' own layouts, for sets described but not loaded.
int union_layout(const StemLayout *const *layouts, int count, StemLayout *out);

// The index among the family's outputs of output o of layout, or -1 where
// the family has no output of that name.
int family_output(const ModelFamily &family, const StemLayout &layout, int o);

// The outputs (bits over the family's own layout) that the family makes of
// `outputs` (bits over layout): those it names and holds the models for.
uint32_t outputs_made(const ModelFamily &family, const StemLayout &layout, uint32_t outputs);
// The same for a set of layout `own` that can make the stems `available`
// (bits over own's stems).
uint32_t outputs_made(const StemLayout &own, uint32_t available, const StemLayout &layout,
                      uint32_t outputs);
