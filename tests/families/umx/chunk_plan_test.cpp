#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "families/umx/chunk_plan.h"
#include "families/umx/umx_family.h"
#include "families/umx/umx_stft.h"

namespace {

struct PlanCase {
  int64_t samples, n_frames, n_chunks, covered_len, work_len;
};

TEST(ChunkPlan, MatchesTheWorkedPlans) {
  const PlanCase cases[] = {
      {4096, 1, 1, 4096, 4096},
      {4097, 1, 1, 4096, 4097},
      {4410, 1, 1, 4096, 4410},
      {44100, 40, 1, 43 * 1024, 44100},
      {103 * 1024 - 1, 99, 1, 102 * 1024, 103 * 1024 - 1},
      {103 * 1024, 100, 2, 103 * 1024, 103 * 1024},
      {10 * 44100, 427, 6, 430 * 1024, 10 * 44100},
      {10 * 44100 + 1, 427, 6, 430 * 1024, 10 * 44100 + 1},
      {1, 1, 1, 4096, 4096},
      // Past 2^31 samples (13.5 hours) every count still holds.
      {3000000000, 2929684, 39063, 2929687LL * 1024, 3000000000},
  };
  for (const PlanCase &c : cases) {
    SCOPED_TRACE(c.samples);
    ChunkPlan plan = make_plan(c.samples);
    EXPECT_EQ(plan.n_frames, c.n_frames);
    EXPECT_EQ(plan.n_chunks, c.n_chunks);
    EXPECT_EQ(plan.covered_len, c.covered_len);
    EXPECT_EQ(plan.work_len, c.work_len);
    EXPECT_EQ(plan.covered_len, (plan.n_frames - 1) * HOP + N_FFT);

    // Every frame of the plan is added exactly once, in increasing order,
    // and every frame lies inside the working length.
    std::vector<int64_t> added;
    for (int64_t ch = 0; ch < plan.n_chunks; ch++) {
      EXPECT_LE(chunk_frames(plan, ch), T_CHUNK);
      for (int f = keep_from(plan, ch); f < chunk_frames(plan, ch); f++)
        added.push_back(chunk_start(ch) + f);
    }
    ASSERT_EQ((int)added.size(), plan.n_frames);
    for (int64_t k = 0; k < plan.n_frames; k++) ASSERT_EQ(added[k], k);
    // A chunk is the last exactly when the input ends within its frames.
    for (int64_t ch = 0; ch < plan.n_chunks; ch++)
      EXPECT_EQ(is_last_chunk(ch, c.samples), ch == plan.n_chunks - 1) << ch;
    EXPECT_LE((long)(plan.n_frames - 1) * HOP + N_FFT, plan.work_len);
  }
}

TEST(ChunkPlan, TenSecondsAddsTheDocumentedFramesPerChunk) {
  ChunkPlan plan = make_plan(10 * 44100);
  const int first_added[] = {0, 100, 175, 250, 325, 400};
  const int last_added[] = {99, 174, 249, 324, 399, 426};
  for (int c = 0; c < plan.n_chunks; c++) {
    EXPECT_EQ(chunk_start(c), 75 * c);
    EXPECT_EQ(chunk_start(c) + keep_from(plan, c), first_added[c]);
    EXPECT_EQ(chunk_start(c) + chunk_frames(plan, c) - 1, last_added[c]);
  }
}

TEST(ChunkPlan, LastChunkOfAMultipleAddsNothing) {
  ChunkPlan plan = make_plan(103 * 1024);
  EXPECT_EQ(chunk_frames(plan, 1), 25);
  EXPECT_EQ(keep_from(plan, 1), 25);
}

TEST(WindowSquareSum, NormalisesOverlapAddAcrossEveryPlan) {
  const float *window_square = umx_stft().window_square();
  for (int samples : {4096, 4097, 4410, 44100, 103 * 1024 - 1, 103 * 1024, 10 * 44100 + 1}) {
    SCOPED_TRACE(samples);
    ChunkPlan plan = make_plan(samples);
    std::vector<float> wsum(plan.work_len, -1.0f);
    compute_wsum(plan, wsum.data());

    EXPECT_EQ(wsum[0], 0.0f);
    for (int n = 0; n < 1024; n++) ASSERT_EQ(wsum[n], window_square[n]) << n;
    for (int n = 0; n <= 130; n++) ASSERT_LE(wsum[n], WSUM_FLOOR) << n;
    for (int n = plan.covered_len - 130; n < plan.covered_len; n++)
      ASSERT_LE(wsum[n], WSUM_FLOOR) << n;
    for (int n = 131; n < plan.covered_len - 130; n++) ASSERT_GT(wsum[n], WSUM_FLOOR) << n;
    for (int n = 3072; n < plan.covered_len - 3072; n++) ASSERT_NEAR(wsum[n], 1.5f, 1e-6f) << n;
    for (int n = plan.covered_len; n < plan.work_len; n++) ASSERT_EQ(wsum[n], 0.0f) << n;
  }
}

}  // namespace

// The family's contract with the engine, for the umx geometry: a sample is
// final after a segment only when no later segment adds to it, and its
// weight sum is the same whether the input's length is known by then or not.
TEST(UmxGeometry, FinalSamplesHaveTheirWeightsBeforeTheLengthIsKnown) {
  const UmxFamily family;
  const std::unique_ptr<SegmentPlan> made = family.plan(FamilyRequest{});
  const SegmentPlan &plan = *made;
  const SegmentGeometry &g = plan.geometry();
  for (int64_t samples : {4410L, 100000L, 3 * CHUNK_STEP + 5, 10 * 44100L + 333}) {
    SCOPED_TRACE(samples);
    const int64_t length = plan.analysed_length(samples);
    int64_t from = 0;
    for (int64_t c = 0; !plan.is_last(c, length); c++) {
      const int64_t to = plan.final_after(c);
      ASSERT_GE(to, (c + 1) * g.step);
      ASSERT_LE(to, c * g.step + g.span);
      std::vector<float> unknown(to - from), known(to - from);
      plan.weight_sum(from, to, -1, unknown.data());
      plan.weight_sum(from, to, length, known.data());
      ASSERT_EQ(unknown, known) << "segment " << c;
      from = to;
    }
    // A segment whose samples all arrived is never the last.
    for (int64_t c = 0; c * g.step + g.span <= length; c++) EXPECT_FALSE(plan.is_last(c, length));
  }
}
