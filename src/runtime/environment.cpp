// The runtime environment that every model set of the process shares, and
// the sessions of one model set on it.
#include <pthread.h>

#include <algorithm>

#include "runtime/model_threads.h"
#include "runtime/runtime.h"

OrtEnv *g_env = nullptr;
OrtMemoryInfo *g_mem = nullptr;
OrtAllocator *g_alloc = nullptr;

namespace {

// Model sets opened and not yet released, over all threads. The environment
// lives while any does.
pthread_mutex_t runtime_lock = PTHREAD_MUTEX_INITIALIZER;
int runtime_users = 0;

// A failed option setter only costs performance; loading goes on.
void ignore_status(const OrtApi *ort, OrtStatus *status) {
  if (status) ort->ReleaseStatus(status);
}

// The environment with the shared thread pool. The threading options are only
// read at its creation and go right after, whatever came of it.
int create_env(const OrtApi *ort) {
  OrtThreadingOptions *threading = nullptr;
  if (OrtStatus *st = ort->CreateThreadingOptions(&threading)) {
    ort_fail("OrtCreateThreadingOptions", st);
    return -1;
  }
  ignore_status(ort, ort->SetGlobalIntraOpNumThreads(threading, MODEL_POOL_THREADS));
  ignore_status(ort, ort->SetGlobalSpinControl(threading, MODEL_POOL_SPINS));
  OrtStatus *st = ort->CreateEnvWithGlobalThreadPools(ORT_LOGGING_LEVEL_WARNING, "tavrin-ombrelt",
                                                      threading, &g_env);
  ort->ReleaseThreadingOptions(threading);
  if (st) {
    ort_fail("OrtEnvCreate", st);
    g_env = nullptr;
    return -1;
  }
  ort_record_nothing(g_env);
  return 0;
}

void release_env(const OrtApi *ort) {
  if (g_mem) {
    ort->ReleaseMemoryInfo(g_mem);
    g_mem = nullptr;
  }
  if (g_env) {
    ort->ReleaseEnv(g_env);
    g_env = nullptr;
  }
}

// g_alloc belongs to the runtime and is never released.
int create_runtime(const OrtApi *ort) {
  if (create_env(ort) != 0) return -1;
  if (OrtStatus *st = ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &g_mem)) {
    ort_fail("OrtCreateCpuMemoryInfo", st);
    g_mem = nullptr;
    release_env(ort);
    return -1;
  }
  if (OrtStatus *st = ort->GetAllocatorWithDefaultOptions(&g_alloc)) {
    ort_fail("OrtGetAllocatorWithDefaultOptions", st);
    release_env(ort);
    return -1;
  }
  return 0;
}

// Options for sessions on the environment's shared pool, or on a pool of
// their own of `threads` threads.
int create_options(const OrtApi *ort, bool shared_pool, int threads, ModelMemory memory,
                   OrtSessionOptions **out) {
  OrtSessionOptions *options = nullptr;
  if (OrtStatus *st = ort->CreateSessionOptions(&options)) {
    ort_fail("OrtSessionOptionsCreate", st);
    return -1;
  }
  if (shared_pool) {
    ignore_status(ort, ort->DisablePerSessionThreads(options));
  } else {
    ignore_status(ort, ort->SetIntraOpNumThreads(options, threads));
    ignore_status(ort, ort->AddSessionConfigEntry(options, "session.intra_op.allow_spinning",
                                                  MODEL_POOL_SPINS ? "1" : "0"));
  }
  ignore_status(ort, ort->SetSessionExecutionMode(options, ORT_SEQUENTIAL));
  ignore_status(ort, ort->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  // The memory pattern sizes one block for every intermediate of a run at
  // once: a model whose intermediates are large then holds them all at
  // its peak, at no gain in speed. The arena keeps what a run took after
  // it, for each session apart (every member of a bag that ran would hold
  // its own peak), unless the runs have it give that back (RECYCLED).
  if (memory != ModelMemory::PLANNED) ignore_status(ort, ort->DisableMemPattern(options));
  if (memory == ModelMemory::AS_NEEDED) ignore_status(ort, ort->DisableCpuMemArena(options));
  *out = options;
  return 0;
}

// Runs that have their session's arena give back, as each ends, the memory
// that no run holds.
int create_arena_returning_run(const OrtApi *ort, OrtRunOptions **out) {
  if (OrtStatus *st = ort->CreateRunOptions(out)) {
    ort_fail("OrtCreateRunOptions", st);
    *out = nullptr;
    return -1;
  }
  ignore_status(ort, ort->AddRunConfigEntry(*out, "memory.enable_memory_arena_shrinkage", "cpu:0"));
  return 0;
}

}  // namespace

int runtime_acquire() {
  const OrtApi *ort = ort_api();
  if (!ort) {
    set_err("onnx runtime does not provide api version %u", OMBRELT_ORT_API_VERSION);
    return -1;
  }
  pthread_mutex_lock(&runtime_lock);
  int rc = runtime_users > 0 || create_runtime(ort) == 0 ? 0 : -1;
  if (rc == 0) runtime_users++;
  pthread_mutex_unlock(&runtime_lock);
  return rc;
}

void runtime_release() {
  pthread_mutex_lock(&runtime_lock);
  if (runtime_users > 0 && --runtime_users == 0) release_env(ort_api());
  pthread_mutex_unlock(&runtime_lock);
}

bool runtime_held() { return g_env || g_mem; }

void model_threads_for(int threads, int models_at_once, int *at_once, int *intra_threads) {
  if (threads <= 0) {
    *at_once = models_at_once;
    *intra_threads = 0;
    return;
  }
  *at_once = std::min(models_at_once, threads);
  *intra_threads = std::max(1, threads / *at_once);
}

SessionMaker::~SessionMaker() {
  if (shared_pool_) ort_api()->ReleaseSessionOptions(shared_pool_);
  if (own_threads_) ort_api()->ReleaseSessionOptions(own_threads_);
  if (run_options_) ort_api()->ReleaseRunOptions(run_options_);
}

int SessionMaker::prepare(int threads, int models_at_once, ModelMemory memory) {
  const OrtApi *ort = ort_api();
  int at_once = 0, intra_threads = 0;
  model_threads_for(threads, models_at_once, &at_once, &intra_threads);
  const bool shared = intra_threads == 0;
  if ((shared && create_options(ort, true, 0, memory, &shared_pool_) != 0) ||
      create_options(ort, false, shared ? OWN_POOL_THREADS : intra_threads, memory,
                     &own_threads_) != 0)
    return -1;
  chosen_ = shared_pool_ ? shared_pool_ : own_threads_;
  if (memory == ModelMemory::RECYCLED && create_arena_returning_run(ort, &run_options_) != 0)
    return -1;
  return 0;
}

int SessionMaker::open(const char *path, OrtSession **out) {
  const OrtApi *ort = ort_api();
  OrtStatus *st = ort->CreateSession(g_env, path, chosen_, out);
  if (st && first_ && chosen_ == shared_pool_) {
    ort->ReleaseStatus(st);
    chosen_ = own_threads_;
    st = ort->CreateSession(g_env, path, chosen_, out);
  }
  first_ = false;
  if (st) {
    *out = nullptr;
    ort_fail("OrtCreateSession", st);
    return -1;
  }
  return 0;
}

void release_session(OrtSession **session) {
  if (*session) {
    ort_api()->ReleaseSession(*session);
    *session = nullptr;
  }
}
