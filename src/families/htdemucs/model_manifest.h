// A converted htdemucs set: the folder's manifest.json, read and checked
// before any model is loaded, so that a broken or foreign set is named as
// such rather than left to fail inside the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "constants.h"
#include "families/family.h"
#include "families/htdemucs/transform_geometry.h"
#include "stem_layout.h"

struct yyjson_val;

// The window lengths a set may declare, in samples: at least a frame, which
// the transform's mirror (HTD_MAX_REFLECT samples in) stays inside; beyond a
// minute a window's buffers would only mean a broken file.
inline constexpr int64_t HTD_MIN_SEGMENT = 4096;
inline constexpr int64_t HTD_MAX_SEGMENT = 60 * SAMPLE_RATE;
static_assert(HTD_MIN_SEGMENT > HTD_MAX_REFLECT);

// One network of the bag.
struct HtdMember {
  std::string path;            // its ONNX file
  std::vector<float> weights;  // its weight per output slot (0: not used for that source)
};

struct HtdSet {
  std::string dir;
  int64_t segment = 0;        // samples of one model window
  // The stem of each output slot of the networks, in slot order: every
  // network of the set gives all of them.
  StemLayout sources;
  std::vector<HtdMember> members;
};

// Reads and checks dir's manifest into set and checks that every network it
// names is a file in dir. Returns 0, or -1 with "model folder <dir>:
// manifest.json: <what is wrong>".
int read_htd_set(const char *dir, HtdSet *set);
// The same on the manifest's root value, already read.
int parse_htd_set(const char *dir, yyjson_val *root, HtdSet *set);

// Whether member m has a weight for at least one of the wanted stems
// (wanted[slot], the slots being the set's stems), i.e. whether it has to run.
bool htd_member_needed(const HtdSet &set, int m, const bool wanted[MAX_SET_STEMS]);
