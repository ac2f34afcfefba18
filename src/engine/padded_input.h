// The input as the engine analyses it: the family's silence before and
// after the samples (see SegmentPlan::analysed_length).
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "families/family.h"

// A SampleSource that hands out `lead` zeros, then what `inner` gives, then
// zeros up to the family's analysed length of that. Samples of the padded
// stream from lead to input_end() - 1 are the input's.
class PaddedInput {
 public:
  PaddedInput(const SampleSource &inner, const SegmentPlan &plan)
      : inner_(inner), plan_(plan), lead_(plan.geometry().lead) {}
  SampleSource source() { return SampleSource{read, this, progress}; }
  // The position in the padded stream just past the input's last sample,
  // once the input has ended; until then, past the last one read so far.
  int64_t input_end() const { return lead_ + input_samples_; }
  // The samples of the input itself.
  int64_t input_samples() const { return input_samples_; }

 private:
  static int64_t read(void *self, float *dst, int64_t max);
  static double progress(const void *self);

  SampleSource inner_;
  const SegmentPlan &plan_;
  int64_t lead_;
  int64_t handed_out_ = 0;      // padded samples handed out so far
  int64_t input_samples_ = 0;   // samples the input has given so far
  int64_t padded_end_ = -1;     // the padded length, once the input has ended
};
