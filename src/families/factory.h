// The one place that picks a model family for a directory: its
// manifest.json names the family ("family"), else the umx family's own
// files (umxl_<stem>.onnx) mean umx. Each family registers itself with one
// FamilyEntry in the table of factory.cpp.
#pragma once

#include <memory>

#include "families/family.h"
#include "stem_layout.h"

struct yyjson_val;

// What a family is loaded with.
struct FamilyLoad {
  const char *dir;
  int threads;  // of the handle: see model_threads_for
  // For ombrelt_init: every model of the set must load (no partial set),
  // and the folder is not judged before the runtime has tried it.
  bool whole_set = false;
  // The root object of the folder's manifest.json, or null without one.
  yyjson_val *manifest = nullptr;
};

// What a folder holds, found without loading anything.
struct FamilyDescription {
  const char *family = nullptr;  // its name, static
  StemLayout layout;             // the stems the set names, in its order
  uint32_t stems = 0;            // bits 1 << stem of layout's stems it can make
  const char *const *options = nullptr;  // those it takes: its entry's
};

struct FamilyEntry {
  const char *name;
  // Fills `out` for the set in load.dir (no runtime share needed). Returns
  // 0, or -1 with the message ("model folder X holds no stem model (...)").
  int (*describe)(const FamilyLoad &load, FamilyDescription *out);
  // Loads and warms up the set. Takes its own runtime share. Returns null
  // with the message on failure, nothing held then.
  std::unique_ptr<ModelFamily> (*load)(const FamilyLoad &load);
  // The options the family takes (request_options.h), a list ending with a
  // null, in the order ombrelt_session_models lists them: what its
  // ModelFamily::options gives, and describe_family tells without loading.
  const char *const *options;
};

// Loads the set in dir for a session (whole_set false) or for ombrelt_init
// (whole_set true: the umx family only; another is refused with "model
// family X is not supported by ombrelt_init; open a session on it").
// Returns null with the message: "model folder X does not exist", "... is
// not a folder", "cannot read X/manifest.json: <reason>", "model family X
// is not built in", or the family's own.
std::unique_ptr<ModelFamily> open_family(const char *dir, int threads, bool whole_set);

// What the set in dir holds, without loading it. Returns 0, or -1 with the
// message (as open_family's for a session).
int describe_family(const char *dir, FamilyDescription *out);
