// What ombrelt_models_open makes: a set's loaded models (or several sets',
// whose stems are averaged), shared by the sessions opened on it. The weights are freed with the last reference,
// whichever of the creator and the sessions lets go last.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "families/family.h"
#include "ombrelt_session.h"
#include "session/ensemble_spec.h"
#include "stem_layout.h"

// One set of the handle and what its stems weigh when several sets are
// averaged.
struct ModelsMember {
  std::unique_ptr<ModelFamily> family;
  double weight = 1.0;
  std::string dir;  // as given
};

struct ombrelt_models {
  // The creator's reference and one per session opened on the handle.
  std::atomic<int> references{1};
  std::vector<ModelsMember> members;  // 1 to MAX_ENSEMBLE_SETS
  int threads = 0;                    // as ombrelt_models_options.threads
  char *description = nullptr;        // ombrelt_models_describe's text, made at open
  // The members as the engine runs them, and the outputs of all of them
  // together (one set: its own stems()).
  EngineMember engine[MAX_ENSEMBLE_MEMBERS] = {};
  StemLayout layout;
};

// Returns 0 for a threads option of 0 to 64, else -1 with "threads must be
// 0 to 64".
int check_model_threads(int threads);

// Loads the set in dir into a new handle holding one reference. Returns
// null with the message set (set_err): those of open_family and
// check_model_threads, "oom".
ombrelt_models *models_load(const char *dir, int threads);
// Loads every set of an ensemble (see parse_ensemble_spec) into a new
// handle holding one reference; one part is the set alone. Returns null
// with the message set: those of models_load, and "the sets name more
// than 16 stems together".
ombrelt_models *models_load_sets(const std::vector<EnsemblePart> &sets, int threads);

// Adds a reference (the caller holds one already).
void models_retain(ombrelt_models *models);
// Drops a reference; the last frees the models. Null is ignored.
void models_drop(ombrelt_models *models);

// The family of a one-set handle (of an ensemble, its first set). Null for
// a null handle.
const ModelFamily *models_family(const ombrelt_models *models);
// What a separation on the handle runs: its one family, or its sets.
EngineContext models_context(const ombrelt_models *models);
