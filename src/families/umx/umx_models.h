// The umx family's models: one ONNX file per stem, umxl_<stem>.onnx, each
// taking blocks of magnitudes ("spectrogram", [N, 2, N_BINS, T_CHUNK]) and
// giving the stem's magnitudes in the same shape as output 0. A model whose
// first axis is open takes several chunks' blocks in one call (N > 1);
// one that fixes it at 1 takes one block a call.
#pragma once

#include "families/umx/umx_constants.h"
#include "runtime/runtime.h"
#include "stems.h"

// The model file of each stem, in Stem order.
inline constexpr const char *STEM_FILES[N_STEMS] = {"umxl_vocals.onnx", "umxl_other.onnx",
                                                    "umxl_bass.onnx", "umxl_drums.onnx"};

// How many stem models run at once, on the shared pool
// (runtime/model_threads.h) or the handle's threads. Batched calls were
// measured too: four umxl-size stems on the two-thread pool, per chunk,
// minimum wall / mean CPU ms, two at once against one at a time, the
// machine at load 1.0 to 1.4:
//   1 chunk a call  238 / 495 against 313 / 532
//   2 chunks        193 / 399 against 168 / 316
//   4 chunks        154 / 315 against 135 / 286
// At load 3.8 (other work on both cores) four chunks gave 252 / 270 against
// 261 / 279: the same. Two at once is kept for every set: a quarter faster
// one chunk a call, while one at a time gained on batches only on an idle
// machine (an eighth), and a host's machine seldom is. Over a whole 60 s
// separation of the batched umxl-size set on an idle machine, one at a time
// was slower still: 6.9 and 7.1 s against 6.1 and 6.7 s (float), 2.9 and
// 3.9 s against 2.8 and 3.4 s (8-bit), alternating runs.
// Measured again once the signal work ran in two shares as well (60 s,
// three rounds alternating, wall s of the separation): batched float 5.75
// to 5.91 two at once against 5.53 to 6.17 one at a time, 8-bit 2.41 to
// 2.66 against 2.72 to 3.14.
inline constexpr int MODELS_AT_ONCE = 2;

// The stem models one separation runs: a session per stem, how many of
// them run at once, and how many chunks' blocks one call takes.
struct ModelSet {
  OrtSession *const *sessions;  // N_STEMS, in Stem order; null for a model the set lacks
  int at_once;                  // 1 to MODELS_AT_ONCE
  const char *dir = nullptr;    // where the models came from, for messages
  int blocks = 1;               // 1 to MAX_BLOCKS_PER_CALL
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

// Runs one stem model on `blocks` consecutive blocks of MODEL_BLOCK_FLOATS
// floats (a tensor [blocks, 2, N_BINS, T_CHUNK]). Copies output 0 into `out`
// when it is non-null (the warm-up passes null). Output 0 must be a float
// tensor of exactly as many blocks, otherwise the call fails under
// contexts.output_data and nothing is read from it.
// Returns 0, or -1 with the message in g_err; nothing is left allocated.
int run_stem_model(OrtSession *session, const float *in, float *out,
                   const StemCallContexts &contexts, int blocks = 1);

// run_stem_model with the message written into `error` instead of g_err, so
// that it may run on several threads at once (on different sessions).
int run_stem_model_into(OrtSession *session, const float *in, float *out,
                        const StemCallContexts &contexts, CallError *error, int blocks = 1);

// Whether the model's input 0 leaves its first axis open, so that one call
// may take several blocks. False for a fixed axis, and for anything the
// runtime cannot describe (the call then stays at one block, as it always
// worked).
bool takes_many_blocks(OrtSession *session);

// The model stage of one batch of chunks: runs the session of stem
// wanted[i] on the `blocks` blocks at `in` into outs[i], for i < n_wanted
// (each output its own `blocks` blocks), models.at_once of them at a time.
// On failure the message is that of the first failing stem in that order,
// and -1 is returned; nothing is left allocated either way.
int run_stem_models(const ModelSet &models, const int *wanted, int n_wanted, const float *in,
                    float *const *outs, int blocks = 1);
// The same on the models of ombrelt_init.
int run_stem_models(const int *wanted, int n_wanted, const float *in, float *const *outs,
                    int blocks = 1);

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
