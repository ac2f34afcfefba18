// How the chunk plan lies on the engine's analysed stream (families/family.h).
//
// The stream leads with `border` samples of silence, so that the input's
// sample n is analysed sample border + n, and the P index of a chunk plan
// maps onto it two ways:
// - A padded track (longer than 2 * border): P index j is analysed sample j,
//   and segment c runs chunk c from c * step, as the engine places segments.
//   The mirrored start of the track (P[0, border) = input samples border
//   .. 1) lies within the first segment's span, which is therefore longer
//   than 2 * border; the mirrored end (input samples from N - 1 - border on)
//   lies within a lookback of 2 * border before any chunk that reads it. The
//   engine's silence around the input is never read.
// - A short track (at most 2 * border) is not padded, and its chunks must
//   start at its first sample: P index j is analysed sample border + j.
//   When border is a whole number of steps (the chunk a multiple of the
//   overlap, as the published one is of 1 to 4), chunk k starts where
//   segment border / step + k does and runs there, the segments before it
//   running none, so that progress and cancel go chunk by chunk. (The
//   weight sums of a short track differ from a padded one's, and the
//   engine gives the length for all it writes once the input has ended,
//   which a short track does within the first segment.) Otherwise no
//   segment starts where the chunks do; as the analysed length is then at
//   most 3 * border, a first segment longer than that holds the whole
//   track, ends the stream, and runs every chunk.
// The analysed lengths of the two kinds do not meet (at most 3 * border,
// more than 4 * border), so the length alone tells them apart. Without
// overlap (border 0) the two ways coincide.
#pragma once

#include <cstdint>

#include "families/family.h"
#include "families/scnet/scnet_plan.h"

SegmentGeometry scnet_geometry(const ScnetPlan &plan);

// The analysed length of an input of n samples: border + n + border when
// padded, border + n otherwise.
int64_t scnet_analysed_length(const ScnetPlan &plan, int64_t n);

// The track whose analysed length is `length` (SCNET_LENGTH_UNKNOWN: an
// endless padded one).
ScnetTrack scnet_track_of_length(const ScnetPlan &plan, int64_t length);

// Analysed sample of P index j of the track.
inline int64_t scnet_analysed_of(const ScnetPlan &plan, const ScnetTrack &track, int64_t j) {
  return j + plan.border - track.first;
}

// The chunks that segment c runs: [first, end).
struct ScnetChunkRange {
  int64_t first, end;
};
ScnetChunkRange scnet_segment_chunks(const ScnetPlan &plan, const ScnetTrack &track, int64_t c);

// ModelFamily::is_last, chunks_run and final_after for the plan.
bool scnet_is_last(const ScnetPlan &plan, int64_t c, int64_t length);
int64_t scnet_chunks_run(const ScnetPlan &plan, int64_t c, int64_t length);
inline int64_t scnet_final_after(const ScnetPlan &plan, int64_t c) { return (c + 1) * plan.step; }

// ModelFamily::weight_sum: the chunks' weight sums on analysed samples
// [from, to), 0 outside the padded track.
void scnet_stream_weight_sums(const ScnetPlan &plan, int64_t from, int64_t to, int64_t length,
                              float *out);
