// The input as the engine analyses it: the samples with silence before and
// after them, so that every sample of the input lies where four frames
// overlap. Without it the first and last few thousand samples would be
// covered by fewer frames, their window-square sum would fall towards zero
// there, and dividing by it would magnify every disagreement between the
// overlapping frames of a model's estimate into clicks, or leave silence.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Silence before the input: frame 0 ends where the fourth frame that covers
// the input's first sample begins.
inline constexpr int64_t LEAD_PAD = N_FFT - HOP;

// The analysed length of an input of `samples` samples: the input, LEAD_PAD
// samples before it and at least as many after it, rounded up to whole hops
// so that the last frame ends exactly at the end.
inline int64_t padded_length(int64_t samples) {
  return (samples + 2 * LEAD_PAD + HOP - 1) / HOP * HOP;
}

// A SampleSource that hands out LEAD_PAD zeros, then what `inner` gives, then
// zeros up to padded_length of that. Samples of the padded stream from
// LEAD_PAD to input_end() - 1 are the input's.
class PaddedInput {
 public:
  explicit PaddedInput(const SampleSource &inner) : inner_(inner) {}
  SampleSource source() { return SampleSource{read, this, progress}; }
  // The position in the padded stream just past the input's last sample,
  // once the input has ended; until then, past the last one read so far.
  int64_t input_end() const { return LEAD_PAD + input_samples_; }
  // The samples of the input itself.
  int64_t input_samples() const { return input_samples_; }

 private:
  static int64_t read(void *self, float *dst, int64_t max);
  static double progress(const void *self);

  SampleSource inner_;
  int64_t handed_out_ = 0;      // padded samples handed out so far
  int64_t input_samples_ = 0;   // samples the input has given so far
  int64_t padded_end_ = -1;     // the padded length, once the input has ended
};
