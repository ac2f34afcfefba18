// The model stage of a chunk: every wanted stem model on the same block,
// at_once of them at a time. The j-th thread of the call (the caller being
// thread 0) runs the stems at positions j, j + at_once, ... of the wanted
// list (see run_shares).
#include <algorithm>
#include <array>

#include "families/umx/umx_models.h"
#include "frame/work_shares.h"

static_assert(MODELS_AT_ONCE <= MAX_SHARES);

int run_stem_models(const int *wanted, int n_wanted, const float *in, float *const *outs,
                    int blocks) {
  return run_stem_models(ModelSet{umx_process_sessions(), MODELS_AT_ONCE}, wanted, n_wanted, in,
                         outs, blocks);
}

int run_stem_models(const ModelSet &models, const int *wanted, int n_wanted, const float *in,
                    float *const *outs, int blocks) {
  const int at_once = std::clamp(models.at_once, 1, MODELS_AT_ONCE);
  std::array<CallError, N_STEMS> errors;
  std::array<bool, N_STEMS> failed = {};
  // A share stops at its first failure. Whatever the timing, the first
  // failing stem in wanted order is always run: every stem before it in its
  // share succeeded. So the message reported is the one a plain loop over
  // the stems would have stopped at.
  auto run_share = [&](int first) {
    for (int i = first; i < n_wanted; i += at_once)
      if (run_stem_model_into(models.sessions[wanted[i]], in, outs[i], ENGINE_CONTEXTS,
                              &errors[i], blocks) != 0) {
        failed[i] = true;
        return;
      }
  };

  run_shares(std::min(at_once, n_wanted), run_share);

  for (int i = 0; i < n_wanted; i++)
    if (failed[i]) {
      set_err("%s", errors[i].text);
      return -1;
    }
  return 0;
}
