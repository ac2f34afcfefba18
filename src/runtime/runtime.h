// ONNX Runtime itself: its function table, the one environment of the
// process, the options and threads of sessions, a session from a path, and
// how a failing runtime call is reported. What a model is fed and what it
// gives back is its family's business (src/families/).
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>

#include "frame/frame.h"

// The table version we ask the runtime for. The headers we compile against
// may be older: we only call functions that sit in their prefix of the table.
inline constexpr uint32_t OMBRELT_ORT_API_VERSION = 27;

// The one environment of the process and its memory description, made with
// the first model set and released with the last (runtime_acquire/release).
extern OrtEnv *g_env;
extern OrtMemoryInfo *g_mem;
extern OrtAllocator *g_alloc;

// The runtime's function table (API version 27), fetched on first use.
// Null when the runtime cannot serve that version.
const OrtApi *ort_api();

// Tells a new environment to record no usage events. The runtime keeps them
// process-wide and, in builds that record any, may send them to its makers;
// nothing about the people our hosts serve is theirs to keep. (The files that
// some builds write when they start are kept away by the build we bundle.)
void ort_record_nothing(OrtEnv *env);

// Reports a failing runtime call as "<context>: <runtime message>" through
// set_err, then releases status. status must be non-null.
void ort_fail(const char *context, OrtStatus *status);

// The failure message of a call that may run beside others (g_err exists
// once): the caller hands it on with set_err when its turn comes.
struct CallError {
  char text[ERR_SIZE];
};

// ort_fail into `error` instead of g_err.
void ort_fail_into(CallError *error, const char *context, OrtStatus *status);

// Takes a share of the process's runtime: the first share makes the
// environment (with the shared pool), g_mem and g_alloc, and the Hann
// window of the transforms. Thread-safe. Returns 0, or -1 with the message
// ("onnx runtime does not provide api version 27", "OrtEnvCreate: ...",
// ...); nothing is held then.
int runtime_acquire();
// Gives a share back; the last one releases the environment. Thread-safe.
void runtime_release();
// Whether the environment or its memory description exists.
bool runtime_held();

// How a handle of `threads` threads (0: the shared pool) runs the models of
// a family that runs up to `models_at_once` of them at once: how many at
// once, and with how many intra-op threads each (0: the pool).
void model_threads_for(int threads, int models_at_once, int *at_once, int *intra_threads);

// Makes the sessions of one model set, all with the same threads. The
// runtime keeps one environment per process: when the host made one before
// us, ours is the host's, without the shared pool, and no session can be
// made to use it. The first session tells: if it cannot be made with the
// shared pool, it and all after it get threads of their own. A model that
// is simply broken fails the same way again and reports that second
// failure. Needs a runtime share while it lives.
// How a model's intermediates are allocated: in one planned block per run
// (fastest for small models, whose block is small), or each as it is needed
// and given back after its last use (for models whose intermediates are
// hundreds of megabytes, which would otherwise all be held at once):
// AS_NEEDED from the system, RECYCLED from the session's arena, which every
// run on the session draws from and which gives back what no run holds when
// a run ends (runs made with SessionMaker::run_options()). Freed memory of
// one intermediate then serves the next, where the system would hand out
// fresh pages for each and, when several runs go at once, keep freed
// memory in each thread's heap: two runs of the full-size htdemucs network
// at once peaked at 1226 MiB from the arena, 1725 MiB from the system.
enum class ModelMemory { PLANNED, AS_NEEDED, RECYCLED };

class SessionMaker {
 public:
  SessionMaker() = default;
  ~SessionMaker();
  SessionMaker(const SessionMaker &) = delete;
  SessionMaker &operator=(const SessionMaker &) = delete;

  // The options for sessions of a handle of `threads`, for a family that
  // runs up to `models_at_once` models at once (see model_threads_for).
  // Returns 0, or -1 with the message.
  int prepare(int threads, int models_at_once, ModelMemory memory = ModelMemory::PLANNED);
  // A session of the model file at path. Returns 0, or -1 with the message
  // "OrtCreateSession: <runtime message>" (*out null then).
  int open(const char *path, OrtSession **out);
  // The options for runs of these sessions: null (the defaults) but for
  // ModelMemory::RECYCLED. Valid while the maker lives.
  const OrtRunOptions *run_options() const { return run_options_; }

 private:
  OrtSessionOptions *shared_pool_ = nullptr;
  OrtSessionOptions *own_threads_ = nullptr;
  const OrtSessionOptions *chosen_ = nullptr;
  OrtRunOptions *run_options_ = nullptr;
  bool first_ = true;
};

// Releases a session when it is held and nulls it.
void release_session(OrtSession **session);
