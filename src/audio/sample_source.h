// The stream of interleaved stereo samples that a separation reads: what
// the decoders and memory inputs give and the engine takes, defined here so
// that the audio side needs nothing of the engine.
#pragma once

#include <cstdint>

// A decoded file, samples in memory, or the engine's padding around either.
// read fills dst with up to max interleaved stereo samples and returns how
// many, 0 at the end of the input, or -1 with the reason set with set_err.
// progress, when set, tells the fraction of the input read so far, below 1.
// rewind, when set, starts the input again from its first sample (a family
// that needs the track's statistics reads it twice): 0, or -1 with the
// reason set with set_err.
struct SampleSource {
  int64_t (*read)(void *self, float *dst, int64_t max);
  void *self;
  double (*progress)(const void *self) = nullptr;
  int (*rewind)(void *self) = nullptr;
};
