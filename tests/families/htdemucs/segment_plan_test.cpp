#include "families/htdemucs/segment_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t L = 343980;
constexpr int64_t STRIDE = 257985;

struct ExpectedSegment {
  int64_t offset, length, window_start, keep_from;
};

struct PlanCase {
  int64_t n;
  std::vector<ExpectedSegment> segments;
};

TEST(HtdSegmentPlan, OffsetsWindowsAndKeptRanges) {
  const PlanCase cases[] = {
      // A lone short window is centred, with silence on both sides.
      {1, {{0, 1, -171989, 171989}}},
      {L - 1, {{0, L - 1, 0, 0}, {STRIDE, L - 1 - STRIDE, 128992, 128993}}},
      {L, {{0, L, 0, 0}, {STRIDE, L - STRIDE, 128993, 128992}}},
      {L + 1, {{0, L, 0, 0}, {STRIDE, L + 1 - STRIDE, 128993, 128992}}},
      {STRIDE + 1, {{0, STRIDE + 1, -42997, 42997}, {STRIDE, 1, 85996, 171989}}},
      // 20 s: the short last window reads the audio before it and ends in
      // 117968 samples of silence.
      {882000,
       {{0, L, 0, 0},
        {STRIDE, L, STRIDE, 0},
        {2 * STRIDE, L, 2 * STRIDE, 0},
        {3 * STRIDE, 108045, 655988, 117967}}},
  };
  const HtdGrid grid = htd_grid(L);
  EXPECT_EQ(grid.stride, STRIDE);
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.n);
    ASSERT_EQ(htd_segment_count(grid, c.n), (int64_t)c.segments.size());
    for (std::size_t k = 0; k < c.segments.size(); k++) {
      const HtdSegment s = htd_segment_at(grid, (int64_t)k, c.n);
      const ExpectedSegment &e = c.segments[k];
      EXPECT_EQ(s.offset, e.offset) << k;
      EXPECT_EQ(s.length, e.length) << k;
      EXPECT_EQ(s.window_start, e.window_start) << k;
      EXPECT_EQ(s.keep_from, e.keep_from) << k;
      // The kept samples are the ones the segment contributes.
      EXPECT_EQ(s.window_start + s.keep_from, s.offset) << k;
      EXPECT_LE(s.keep_from + s.length, L) << k;
    }
  }
}

TEST(HtdSegmentPlan, TriangleOfIntegers) {
  struct TriangleCase {
    int64_t length;
    std::vector<int> rungs;
  };
  const TriangleCase cases[] = {
      {8, {1, 2, 3, 4, 4, 3, 2, 1}},
      // An odd length rises over floor(L/2) and peaks once at ceil(L/2).
      {9, {1, 2, 3, 4, 5, 4, 3, 2, 1}},
  };
  for (const TriangleCase &c : cases) {
    const HtdGrid grid = htd_grid(c.length);
    for (int64_t i = 0; i < c.length; i++)
      EXPECT_EQ(htd_triangle_weight(grid, i), (float)c.rungs[i]) << c.length << " at " << i;
  }
  const HtdGrid full = htd_grid(L);
  EXPECT_EQ(htd_triangle_weight(full, 0), 1.0f);
  EXPECT_EQ(htd_triangle_weight(full, 171989), 171990.0f);
  EXPECT_EQ(htd_triangle_weight(full, 171990), 171990.0f);
  EXPECT_EQ(htd_triangle_weight(full, L - 1), 1.0f);
}

// What the overlap-add puts on each sample: every segment's first `length`
// triangle weights from its offset on, added in segment order.
std::vector<float> added_weights(const HtdGrid &grid, int64_t n) {
  std::vector<float> sums(n, 0.0f);
  for (int64_t k = 0; k < htd_segment_count(grid, n); k++) {
    const HtdSegment s = htd_segment_at(grid, k, n);
    for (int64_t i = 0; i < s.length; i++) sums[s.offset + i] += htd_triangle_weight(grid, i);
  }
  return sums;
}

struct SumCase {
  int64_t length, n;
};

const SumCase SUM_CASES[] = {
    {L, 1},  {L, L - 1}, {L, L},  {L, L + 1}, {L, STRIDE + 1},  {L, 882000},          {9, 1},
    {9, 40}, {9, 54},    {8, 25}, {8, 6},     {4096, 3 * 3072}, {4097, 5 * 3072 + 1},
};

TEST(HtdSegmentPlan, WeightSumsAreWhatTheOverlapAddAddsAndAtLeastOne) {
  for (const SumCase &c : SUM_CASES) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.n);
    const HtdGrid grid = htd_grid(c.length);
    std::vector<float> sums(c.n, -1.0f);
    htd_weight_sums(grid, c.n, 0, c.n, sums.data());
    const std::vector<float> expected = added_weights(grid, c.n);
    for (int64_t t = 0; t < c.n; t++) {
      ASSERT_EQ(sums[t], expected[t]) << t;
      // Clear of the engine's floor for samples no segment covers.
      ASSERT_GE(sums[t], 1.0f) << t;
    }
    // A range from the middle gives the same values as the whole.
    const int64_t from = c.n / 3, count = c.n - from;
    std::vector<float> part(count);
    htd_weight_sums(grid, c.n, from, count, part.data());
    for (int64_t t = 0; t < count; t++) ASSERT_EQ(part[t], sums[from + t]) << from + t;
  }
}

TEST(HtdSegmentPlan, UnknownLengthGivesTheFinalSumsOnFinalSamples) {
  for (const SumCase &c : SUM_CASES) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.n);
    const HtdGrid grid = htd_grid(c.length);
    std::vector<float> known(c.n);
    htd_weight_sums(grid, c.n, 0, c.n, known.data());
    // What every segment but the last finishes is summed without the
    // length, even when the input has ended: a segment that is not the last
    // may still be short (n = stride + 1), but it keeps more than a stride.
    const int64_t count = htd_segment_count(grid, c.n);
    for (int64_t k = 0; k + 1 < count; k++) {
      const HtdSegment s = htd_segment_at(grid, k, c.n);
      const int64_t final_end = htd_final_before(grid, k);
      EXPECT_LE(final_end, s.offset + s.length);
      std::vector<float> unknown(final_end);
      htd_weight_sums(grid, HTD_LENGTH_UNKNOWN, 0, final_end, unknown.data());
      for (int64_t t = 0; t < final_end; t++) ASSERT_EQ(unknown[t], known[t]) << k << " " << t;
    }
  }
}

}  // namespace
