// The umx family's models: one ONNX file per stem, umxl_<stem>.onnx, each
// taking one block of magnitudes ("spectrogram", [1, 2, N_BINS, T_CHUNK])
// and giving the stem's magnitudes in the same shape as output 0.
#pragma once

#include "families/umx/umx_constants.h"
#include "runtime/runtime.h"
#include "stems.h"

// The model file of each stem, in Stem order.
inline constexpr const char *STEM_FILES[N_STEMS] = {"umxl_vocals.onnx", "umxl_other.onnx",
                                                    "umxl_bass.onnx", "umxl_drums.onnx"};

// The stem models one separation runs: a session per stem, and how many of
// them run at once.
struct ModelSet {
  OrtSession *const *sessions;  // N_STEMS, in Stem order; null for a model the set lacks
  int at_once;                  // 1 to MODELS_AT_ONCE
  const char *dir = nullptr;    // where the models came from, for messages
};

// Context strings of one call site of the stem model call.
struct StemCallContexts {
  const char *create_tensor;
  const char *input_data;
  const char *output_name;
  const char *run;
  const char *output_data;
};
extern const StemCallContexts WARMUP_CONTEXTS;
extern const StemCallContexts ENGINE_CONTEXTS;

// Runs one stem model on one block of MODEL_BLOCK_FLOATS floats. Copies
// output 0 into `out` when it is non-null (the warm-up passes null). Output 0
// must be a float tensor of exactly one block, otherwise the call fails under
// contexts.output_data and nothing is read from it.
// Returns 0, or -1 with the message in g_err; nothing is left allocated.
int run_stem_model(OrtSession *session, const float *in, float *out,
                   const StemCallContexts &contexts);

// run_stem_model with the message written into `error` instead of g_err, so
// that it may run on several threads at once (on different sessions).
int run_stem_model_into(OrtSession *session, const float *in, float *out,
                        const StemCallContexts &contexts, CallError *error);

// The model stage of one chunk: runs the session of stem wanted[i] on `in`
// into outs[i], for i < n_wanted (each output its own block),
// models.at_once of them at a time. On failure the message is that of the
// first failing stem in that order, and -1 is returned; nothing is left
// allocated either way.
int run_stem_models(const ModelSet &models, const int *wanted, int n_wanted, const float *in,
                    float *const *outs);
// The same on the models of ombrelt_init.
int run_stem_models(const int *wanted, int n_wanted, const float *in, float *const *outs);

// The sessions of the models of ombrelt_init, in Stem order (all null
// before it succeeds and after ombrelt_cleanup).
OrtSession **umx_process_sessions();

// Loads the models of model_dir into sessions (in Stem order) with the
// threads that `threads` gives (see model_threads_for), and warms each up:
// all four when stems is null, else those whose stems[i] is true (the others
// stay null). Needs a runtime share. Returns 0, or -1 with the runtime's
// message behind "OrtCreateSession: " or "warmup OrtRun: "; no session is
// held then.
int load_models(const char *model_dir, int threads, OrtSession *sessions[N_STEMS],
                const bool *stems = nullptr);
// Releases the sessions that are held and nulls them.
void release_models(OrtSession *sessions[N_STEMS]);
