// The loading, warm-up and release of the umx stem models of a folder.
#include <cstddef>

#include "families/umx/umx_models.h"

namespace {

constexpr std::size_t MODEL_PATH_SIZE = 1024;

// The warm-up input: one block of silence. Never written.
float warmup_block[MODEL_BLOCK_FLOATS];

}  // namespace

int load_models(const char *model_dir, int threads, OrtSession *sessions[N_STEMS],
                const bool *stems) {
  for (int i = 0; i < N_STEMS; i++) sessions[i] = nullptr;
  SessionMaker maker;
  if (maker.prepare(threads, MODELS_AT_ONCE) != 0) return -1;
  int rc = 0;
  for (int i = 0; rc == 0 && i < N_STEMS; i++) {
    if (stems && !stems[i]) continue;
    char path[MODEL_PATH_SIZE];
    join_path(path, sizeof path, model_dir, STEM_FILES[i]);
    rc = maker.open(path, &sessions[i]);
  }
  for (int i = 0; rc == 0 && i < N_STEMS; i++)
    if (sessions[i]) rc = run_stem_model(sessions[i], warmup_block, nullptr, WARMUP_CONTEXTS);
  if (rc != 0) release_models(sessions);
  return rc;
}

void release_models(OrtSession *sessions[N_STEMS]) {
  for (int i = 0; i < N_STEMS; i++) release_session(&sessions[i]);
}
