// The first pass of a family that needs the whole track's statistics.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/engine.h"
#include "families/family.h"

// Called before the first block and after every block with the samples of
// the input read so far; true stops the pass as cancelled.
using StatisticsProgress = std::function<bool(int64_t read)>;

// Reads src to its end into *out (see TrackStatistics), then rewinds it,
// telling `progress` how far it has read. Returns 0, -1 with the message
// (the source's, or "<family> models read the input twice, and this input
// cannot be read again" for a source without rewind), or
// SEPARATION_CANCELLED with "cancelled" once progress said to stop.
int read_track_statistics(const SampleSource &src, const char *family,
                          const StatisticsProgress &progress, TrackStatistics *out);
