// How the model stage shares the two cores: the one pool of intra-op threads
// that all sessions use, and how many stem models run at once.
#pragma once

// One pool for the whole environment, shared by the four sessions, of
// MODEL_POOL_THREADS threads counting the one that calls the model (so one
// worker). A model run alone, as the odd one of three stems or the only one,
// gets both cores; two models run at once share the worker. Per-session pools
// of one thread would leave a lone model one core, and pools of two each put
// four threads on two cores while two models run. Idle workers sleep:
// spinning takes the cores from the other model run and from the
// resynthesis.
inline constexpr int MODEL_POOL_THREADS = 2;
inline constexpr int MODEL_POOL_SPINS = 0;
// Sessions that cannot have the shared pool (the environment is a host's)
// get a pool each of this many threads, sleeping alike: close to the shared
// pool's figures, with more threads than cores while two models run.
inline constexpr int OWN_POOL_THREADS = 2;
//
// Two models at once stays the faster with umx models that take several
// chunks a call: four umxl-size stems on the two-thread pool, per chunk,
// minimum wall / mean CPU ms, two at once against one at a time (a shared
// machine at load 10, so the wall figures are inflated alike):
//   1 chunk a call  779 / 430 against 1080 / 460
//   2 chunks        734 / 326 against  785 / 324
//   4 chunks        899 / 316 against 1260 / 288
//   8 chunks       1048 / 312 against 1408 / 323
// A lone model's LSTM steps run one after the other, each too small to keep
// both threads busy; a second model fills the gaps.
inline constexpr int MODELS_AT_ONCE = 2;
