#include "families/htdemucs/segment_plan.h"

#include <algorithm>

HtdGrid htd_grid(int64_t length) {
  // int(0.75 * L) in double is exact for any length we meet, and equals this.
  return {length, 3 * length / 4};
}

int64_t htd_segment_count(const HtdGrid &grid, int64_t n) {
  if (n <= 0) return 0;
  return (n + grid.stride - 1) / grid.stride;
}

HtdSegment htd_segment_at(const HtdGrid &grid, int64_t index, int64_t n) {
  HtdSegment s;
  s.offset = index * grid.stride;
  s.length = n == HTD_LENGTH_UNKNOWN ? grid.length : std::min(grid.length, n - s.offset);
  s.keep_from = (grid.length - s.length) / 2;
  s.window_start = s.offset - s.keep_from;
  return s;
}

int64_t htd_final_before(const HtdGrid &grid, int64_t index) { return (index + 1) * grid.stride; }

float htd_triangle_weight(const HtdGrid &grid, int64_t i) {
  // An odd length peaks once, at ceil(L/2), in the middle.
  const int64_t half = grid.length / 2;
  return (float)(i < half ? i + 1 : grid.length - i);
}

void htd_weight_sums(const HtdGrid &grid, int64_t n, int64_t first, int64_t count, float *out) {
  const int64_t last_index = n == HTD_LENGTH_UNKNOWN ? INT64_MAX : htd_segment_count(grid, n) - 1;
  for (int64_t k = 0; k < count; k++) {
    const int64_t t = first + k;
    // Segments whose offset is at most t and whose window reaches past it.
    const int64_t from = t >= grid.length ? (t - grid.length) / grid.stride + 1 : 0;
    const int64_t to = std::min(t / grid.stride, last_index);
    float sum = 0.0f;
    for (int64_t index = from; index <= to; index++) {
      const HtdSegment s = htd_segment_at(grid, index, n);
      if (t < s.offset + s.length) sum += htd_triangle_weight(grid, t - s.offset);
    }
    out[k] = sum;
  }
}
