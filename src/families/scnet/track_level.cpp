#include "families/scnet/track_level.h"

#include <cmath>

TrackLevel track_level(const TrackStatistics &stats) {
  TrackLevel t;
  t.mean = stats.mean;
  const double n = (double)stats.samples;
  // The unbiased variance times (N - 1) / N is the biased one.
  if (stats.samples > 1 && std::isfinite(stats.std))
    t.deviation = stats.std * std::sqrt((n - 1.0) / n);
  return t;
}
