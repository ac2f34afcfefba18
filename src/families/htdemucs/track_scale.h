// The whole track's level, taken out before the networks and put back on
// their stems: the mean and unbiased deviation of the channel-mean signal.
#pragma once

#include <cstdint>

#include "families/family.h"

struct TrackScale {
  float mean;
  float scale;  // the deviation plus 1e-8, so that silence stays finite
};

TrackScale track_scale(const TrackStatistics &stats);

// (x - mean) / scale.
inline float normalise_sample(const TrackScale &t, float x) { return (x - t.mean) / t.scale; }

// y * scale + mean, in place, over n values.
void restore_track(const TrackScale &t, float *y, int64_t n);
