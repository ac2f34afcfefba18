// Where the model windows of a track lie, which of their samples are kept and
// how the kept samples are weighted when they overlap: windows of L samples
// every floor(3L/4), each contributing its samples under a triangle, the
// sums of the triangles dividing the overlap-add at the end.
#pragma once

#include <cstdint>

// A track length that is not known yet (a stream still being read).
inline constexpr int64_t HTD_LENGTH_UNKNOWN = -1;

struct HtdGrid {
  int64_t length;  // L: samples of one model window
  int64_t stride;  // distance between consecutive segment offsets
};

// The grid of windows of `length` samples with a quarter of overlap.
HtdGrid htd_grid(int64_t length);

// One segment of a track of n samples.
struct HtdSegment {
  int64_t offset;        // first track sample it contributes to
  int64_t length;        // how many it contributes: min(L, n - offset)
  int64_t window_start;  // track sample at window position 0; below 0 or past n read zeros
  int64_t keep_from;     // first window position kept: the short last window is centred
};

// Segments of a track of n samples: offsets 0, stride, ... below n.
int64_t htd_segment_count(const HtdGrid &grid, int64_t n);

// Segment `index` of a track of n samples (n may be HTD_LENGTH_UNKNOWN: the
// segment is then taken as full, as it is whenever n >= offset + L).
HtdSegment htd_segment_at(const HtdGrid &grid, int64_t index, int64_t n);

// Track samples before this are complete once segment `index` has been
// added, provided it was full: no later segment reaches them.
int64_t htd_final_before(const HtdGrid &grid, int64_t index);

// Triangle weight of window position i (0 <= i < L): the integers 1, 2, ...
// rising over the first floor(L/2) positions and falling to 1 at the end. A
// short segment uses the first `length` weights. (Scaling the triangle to a
// peak of 1 would cancel in the division by the sums; as integers the sums
// are exact and at least 1, far from where the engine takes a sum for no
// coverage, which 1 / (L/2) at a track's first sample would come close to.)
float htd_triangle_weight(const HtdGrid &grid, int64_t i);

// Sums of the triangle weights that the segments of a track of n samples put
// on track samples [first, first + count), added in float in segment order as
// the overlap-add adds them. With n unknown every segment is taken as full
// and the sums are right on the samples that are complete (see
// htd_final_before).
void htd_weight_sums(const HtdGrid &grid, int64_t n, int64_t first, int64_t count, float *out);
