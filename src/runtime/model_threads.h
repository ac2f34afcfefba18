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
// Batched umx calls were measured too: four umxl-size stems on the two-thread pool, per chunk, minimum wall / mean
// CPU ms, two at once against one at a time, the machine at load 1.0 to 1.4:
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
