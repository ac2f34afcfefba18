// The models handle: loading a set once, counting its users, and freeing it
// with the last.
#include "session/models_handle.h"

#include <cstdlib>
#include <new>
#include <string>

#include "families/factory.h"
#include "frame/frame.h"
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

}  // namespace

int check_model_threads(int threads) {
  if (threads >= 0 && threads <= MAX_THREADS) return 0;
  set_err("threads must be 0 to 64");
  return -1;
}

ombrelt_models *models_load(const char *dir, int threads) {
  if (check_model_threads(threads) != 0) return nullptr;
  ombrelt_models *models = new (std::nothrow) ombrelt_models;
  if (!models) {
    set_err("oom");
    return nullptr;
  }
  models->threads = threads;
  try {
    models->members.push_back({open_family(dir, threads, false), 1.0});
  } catch (const std::bad_alloc &) {
    set_err("oom");
    free_models(models);
    return nullptr;
  }
  const ModelFamily *family = models->members.front().family.get();
  if (!family) {
    free_models(models);
    return nullptr;
  }
  models->description = loaded_description(*family);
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

extern "C" ombrelt_models *ombrelt_models_open(const char *models,
                                               const ombrelt_models_options *options,
                                               char *error, size_t error_size) {
  copy_message(error, error_size, "");
  char message[ERR_SIZE] = "";
  ErrorTarget target(message);
  ombrelt_models *handle = nullptr;
  // A set is named as every host names it: a folder, "default" or a set's
  // name, found by the one lookup.
  std::string dir;
  if (!models || !*models)
    set_err("models is empty");
  else if (find_model_set(models, &dir) == 0)
    handle = models_load(dir.c_str(), options ? options->threads : 0);
  if (!handle) copy_message(error, error_size, message);
  return handle;
}

extern "C" void ombrelt_models_release(ombrelt_models *models) { models_drop(models); }

extern "C" const char *ombrelt_models_describe(const ombrelt_models *models) {
  return models ? models->description : "{}";
}
