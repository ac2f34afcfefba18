// Mean and unbiased standard deviation of the channel-mean signal of a
// whole input, in one streaming pass: each block's mean and sum of squared
// deviations are taken around the block's own mean, then merged, so that
// a large mean does not cancel the small deviations away.
#include "engine/track_statistics.h"

#include <cmath>
#include <memory>
#include <new>

#include "engine/nonfinite.h"
#include "frame/frame.h"

namespace {

constexpr int64_t BLOCK = 8192;

}  // namespace

int read_track_statistics(const SampleSource &src, const char *family,
                          const StatisticsProgress &progress, TrackStatistics *out) {
  *out = TrackStatistics{};
  if (!src.rewind) {
    set_err("%s models read the input twice, and this input cannot be read again", family);
    return -1;
  }
  std::unique_ptr<float[]> samples(new (std::nothrow) float[2 * BLOCK]);
  if (!samples) {
    set_err("oom");
    return -1;
  }
  double mean = 0.0, squares = 0.0;  // over the samples merged so far
  int64_t count = 0;
  for (;;) {
    if (progress(count)) {
      set_err("cancelled");
      return SEPARATION_CANCELLED;
    }
    const int64_t got = src.read(src.self, samples.get(), BLOCK);
    if (got < 0) return -1;
    if (got == 0) break;
    silence_nonfinite(samples.get(), got);
    double block_mean = 0.0;
    for (int64_t n = 0; n < got; n++)
      block_mean += 0.5 * ((double)samples[2 * n] + (double)samples[2 * n + 1]);
    block_mean /= (double)got;
    double block_squares = 0.0;
    for (int64_t n = 0; n < got; n++) {
      const double d = 0.5 * ((double)samples[2 * n] + (double)samples[2 * n + 1]) - block_mean;
      block_squares += d * d;
    }
    const int64_t merged = count + got;
    const double delta = block_mean - mean;
    mean += delta * (double)got / (double)merged;
    squares += block_squares + delta * delta * (double)count * (double)got / (double)merged;
    count = merged;
  }
  out->samples = count;
  out->mean = mean;
  out->std = count > 1 ? std::sqrt(squares / (double)(count - 1)) : 0.0;
  return src.rewind(src.self);
}
