// The first pass of a family that needs the whole track's statistics.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "families/family.h"

// Reads src to its end into *out (see TrackStatistics), then rewinds it.
// Stops as cancelled once *cancel (when given) is true. Returns 0, -1 with
// the message (the source's, or "<family> models read the input twice, and
// this input cannot be read again" for a source without rewind), or
// SEPARATION_CANCELLED.
int read_track_statistics(const SampleSource &src, const char *family,
                          const std::atomic<bool> *cancel, TrackStatistics *out);
