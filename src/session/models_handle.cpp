// The models handle: loading a set once, counting its users, and freeing it
// with the last.
#include "session/models_handle.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/ensemble_layout.h"
#include "families/factory.h"
#include "frame/frame.h"
#include "session/ensemble_description.h"
#include "session/models_query.h"
#include "session/session.h"
#include "session/set_lookup.h"

namespace {

constexpr int MAX_THREADS = 64;

// What the loaded set can make: the same text as ombrelt_session_models
// gives for its folder, told by the family as it loaded.
char *loaded_description(const ModelFamily &family) {
  FamilyDescription d;
  d.family = family.name();
  d.layout = family.stems();
  d.stems = family.stems_available();
  d.options = family.options();
  return description_text(d);
}

void free_models(ombrelt_models *models) {
  std::free(models->description);
  delete models;
}

// Each part as every host names a set: a folder, "default" or a set's
// name, found by the one lookup; the part then holds the folder found.
// Returns 0, or -1 with the lookup's message.
int find_sets(std::vector<EnsemblePart> *sets) {
  for (EnsemblePart &part : *sets) {
    std::string dir;
    if (find_model_set(part.set.c_str(), &dir) != 0) return -1;
    part.set = dir;
  }
  return 0;
}

}  // namespace

int check_model_threads(int threads) {
  if (threads >= 0 && threads <= MAX_THREADS) return 0;
  set_err("threads must be 0 to 64");
  return -1;
}

ombrelt_models *models_load(const char *dir, int threads) {
  try {
    return models_load_sets({EnsemblePart{dir, 1.0}}, threads);
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
}

ombrelt_models *models_load_sets(const std::vector<EnsemblePart> &sets, int threads) {
  if (check_model_threads(threads) != 0) return nullptr;
  ombrelt_models *models = new (std::nothrow) ombrelt_models;
  if (!models) {
    set_err("oom");
    return nullptr;
  }
  models->threads = threads;
  const int count = (int)std::min<size_t>(sets.size(), MAX_ENSEMBLE_MEMBERS);
  try {
    for (int i = 0; i < count; i++) {
      models->members.push_back({open_family(sets[i].set.c_str(), threads, false),
                                 sets[i].weight, sets[i].set});
      if (!models->members.back().family) {
        free_models(models);
        return nullptr;
      }
      models->engine[i] = EngineMember{models->members.back().family.get(), sets[i].weight};
    }
  } catch (const std::bad_alloc &) {
    set_err("oom");
    free_models(models);
    return nullptr;
  }
  // Every family here runs at SAMPLE_RATE in stereo: sets of other rates
  // have nothing to be refused for yet.
  if (ensemble_layout(models->engine, count, &models->layout) != 0) {
    free_models(models);
    return nullptr;
  }
  models->description = count == 1 ? loaded_description(*models->members.front().family)
                                   : ensemble_description(*models);
  if (!models->description) {
    set_err("oom");
    free_models(models);
    return nullptr;
  }
  return models;
}

void models_retain(ombrelt_models *models) {
  // The caller's own reference keeps the handle alive meanwhile: no order
  // with other threads is needed to add one.
  models->references.fetch_add(1, std::memory_order_relaxed);
}

void models_drop(ombrelt_models *models) {
  if (!models) return;
  // Every user's last writes happen before the one that frees.
  if (models->references.fetch_sub(1, std::memory_order_acq_rel) == 1) free_models(models);
}

const ModelFamily *models_family(const ombrelt_models *models) {
  return models && !models->members.empty() ? models->members.front().family.get() : nullptr;
}

EngineContext models_context(const ombrelt_models *models) {
  EngineContext context{models_family(models)};
  // One set runs as it always has; several, as an ensemble.
  if (models && models->members.size() > 1) {
    context.family = nullptr;
    context.members = models->engine;
    context.member_count = (int)models->members.size();
  }
  return context;
}

extern "C" ombrelt_models *ombrelt_models_open(const char *models,
                                               const ombrelt_models_options *options,
                                               char *error, size_t error_size) {
  copy_message(error, error_size, "");
  char message[ERR_SIZE] = "";
  ErrorTarget target(message);
  ombrelt_models *handle = nullptr;
  std::vector<EnsemblePart> sets;
  if (!models || !*models)
    set_err("models is empty");
  else if (parse_ensemble_spec(models, &sets) == 0 && find_sets(&sets) == 0)
    handle = models_load_sets(sets, options ? options->threads : 0);
  if (!handle) copy_message(error, error_size, message);
  return handle;
}

extern "C" void ombrelt_models_release(ombrelt_models *models) { models_drop(models); }

extern "C" const char *ombrelt_models_describe(const ombrelt_models *models) {
  return models ? models->description : "{}";
}
