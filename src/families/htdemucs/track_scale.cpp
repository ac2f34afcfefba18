/*
 * Turns the track's statistics into a mean and a scale, and puts network outputs back at that
 * level.
 */
#include "families/htdemucs/track_scale.h"

namespace {

constexpr float DEVIATION_EPSILON = 1e-8f;

}  // namespace

TrackScale track_scale(const TrackStatistics &stats) {
  return {(float)stats.mean, (float)stats.std + DEVIATION_EPSILON};
}

void restore_track(const TrackScale &t, float *y, int64_t n) {
  for (int64_t i = 0; i < n; i++) y[i] = y[i] * t.scale + t.mean;
}
