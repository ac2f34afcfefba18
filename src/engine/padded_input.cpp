// Silence around the input, handed out as part of it.
#include "engine/padded_input.h"

#include <algorithm>
#include <cstring>

namespace {

// Clears n stereo frames, two floats each, and returns n as the count handed out.
int64_t zeros(float *dst, int64_t n) {
  std::memset(dst, 0, sizeof(float) * 2 * (size_t)n);
  return n;
}

}  // namespace

int64_t PaddedInput::read(void *self, float *dst, int64_t max) {
  auto &p = *static_cast<PaddedInput *>(self);
  int64_t got = 0;
  if (p.handed_out_ < p.lead_) {
    got = zeros(dst, std::min(max, p.lead_ - p.handed_out_));
  } else if (p.padded_end_ < 0) {
    got = p.inner_.read(p.inner_.self, dst, max);
    if (got < 0) return -1;
    p.input_samples_ += got;
    // A zero read ends the input; the padded length follows from the samples read, and this same
    // call goes on to the trailing zeros.
    if (got == 0) p.padded_end_ = p.plan_.analysed_length(p.input_samples_);
  }
  // Once handed_out_ reaches padded_end_, the count here is 0, so every later read returns 0.
  if (got == 0 && p.padded_end_ >= 0)
    got = zeros(dst, std::min(max, p.padded_end_ - p.handed_out_));
  p.handed_out_ += got;
  return got;
}

double PaddedInput::progress(const void *self) {
  const auto &p = *static_cast<const PaddedInput *>(self);
  return p.inner_.progress ? p.inner_.progress(p.inner_.self) : 0.0;
}
