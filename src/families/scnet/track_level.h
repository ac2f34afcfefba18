// The whole track's level, taken out before the network and put back on its
// stems: the mean and the deviation of the channel-mean signal, the latter
// with the biased estimator (over N, not N - 1) as the published scores were
// made with.
#pragma once

#include "families/family.h"

struct TrackLevel {
  double mean = 0.0;
  double deviation = 0.0;  // biased; 0 for silence or a constant
};

// From the engine's statistics (the unbiased deviation over N samples).
TrackLevel track_level(const TrackStatistics &stats);

// (x - mean) / deviation; 0 when the deviation is 0, where the division would
// give NaN: a silent or constant track then gives its constant in every stem.
inline float level_in(const TrackLevel &t, float x) {
  return t.deviation > 0.0 ? (float)(((double)x - t.mean) / t.deviation) : 0.0f;
}

// y * deviation + mean.
inline float level_out(const TrackLevel &t, float y) {
  return (float)((double)y * t.deviation + t.mean);
}
