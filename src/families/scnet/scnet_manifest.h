// A converted scnet set: the folder's manifest.json, checked before the model
// is loaded, so that a broken or foreign set is named as such rather than
// left to fail inside the runtime.
#pragma once

#include <cstdint>
#include <string>

#include "constants.h"
#include "stem_layout.h"
#include "stems.h"

struct yyjson_val;

// The network gives the four stems at once.
inline constexpr int SCNET_SOURCES = N_STEMS;
// The chunk lengths a set may declare, in samples: long enough for the
// transform's frames and the chunk's fades; beyond a minute a chunk's buffers
// would only mean a broken file.
inline constexpr int64_t SCNET_MIN_CHUNK = 4096;
inline constexpr int64_t SCNET_MAX_CHUNK = 60 * SAMPLE_RATE;

struct ScnetSet {
  std::string model;  // path of the ONNX file
  int64_t chunk = 0;  // samples of one model input
  StemLayout sources;  // the stem of each output slot: the set's stems, in slot order
  bool int8 = false;            // 8-bit weights
};

// Reads and checks the manifest's root value (dir's manifest.json, already
// read) into set, and checks that the model it names is a file in dir.
// Returns 0, or -1 with "model folder <dir>: manifest.json: <what is wrong>".
int parse_scnet_set(const char *dir, yyjson_val *root, ScnetSet *set);
