// The chunk plan laid onto the engine's segments: what a segment reads and
// writes must lie where the engine holds it.
#include "families/scnet/stream_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Runs the engine's loop over an input of n samples as it places segments,
// and checks every chunk against the window the engine holds for it.
void check_stream(const ScnetPlan &plan, int64_t n) {
  const SegmentGeometry g = scnet_geometry(plan);
  const int64_t length = scnet_analysed_length(plan, n);
  const ScnetTrack track = scnet_track_of_length(plan, length);
  ASSERT_EQ(track.samples, n);
  ASSERT_GE(length, g.lead + n);
  int64_t next_chunk = 0, written = 0, c = 0;
  for (;; c++) {
    const int64_t start = c * g.step;
    const bool last = scnet_is_last(plan, c, length);
    // A segment whose samples all arrived is never taken for the last.
    if (length >= start + g.span) {
      ASSERT_FALSE(last) << "segment " << c;
    }
    const ScnetChunkRange range = scnet_segment_chunks(plan, track, c);
    // Where segments start with the chunks, each runs one at the most, so
    // that progress and cancel go chunk by chunk.
    if (plan.border % plan.step == 0) {
      ASSERT_LE(range.end - range.first, 1) << "segment " << c;
    }
    ASSERT_EQ(range.first, range.end > range.first ? next_chunk : range.first);
    for (int64_t k = range.first; k < range.end; k++, next_chunk++) {
      const ScnetChunk chunk = scnet_chunk(plan, track, k);
      for (int64_t t = 0; t < chunk.real; t++) {
        const int64_t j = chunk.start + t;
        // The input sample it reads, where the engine holds it.
        const int64_t read = g.lead + scnet_track_sample(track, j);
        ASSERT_GE(read, g.lead) << "chunk " << k << " at " << t;
        ASSERT_LT(read, g.lead + n) << "chunk " << k << " at " << t;
        ASSERT_GE(read, start - g.lookback) << "chunk " << k << " at " << t;
        ASSERT_LT(read, start + g.span) << "chunk " << k << " at " << t;
        // The sample it adds to: in the accumulators, and not written yet.
        const int64_t to = scnet_analysed_of(plan, track, j);
        ASSERT_GE(to, std::max(start, written)) << "chunk " << k << " at " << t;
        ASSERT_LT(to, start + g.span) << "chunk " << k << " at " << t;
      }
    }
    if (last) break;
    const int64_t before = written;
    written = scnet_final_after(plan, c);
    ASSERT_GT(written, start);
    ASSERT_LE(written, start + g.span);
    // Until a segment's window holds the input's end, the engine asks for
    // the sums of what the segment finished without the length: they must
    // be those of the length.
    if (length >= start + g.span) {
      std::vector<float> unknown(written - before), known(written - before);
      scnet_stream_weight_sums(plan, before, written, SCNET_LENGTH_UNKNOWN, unknown.data());
      scnet_stream_weight_sums(plan, before, written, length, known.data());
      ASSERT_EQ(unknown, known) << "segment " << c;
    }
  }
  EXPECT_EQ(next_chunk, track.chunks);
  EXPECT_EQ(scnet_chunks_run(plan, c, length), track.chunks);
  // An unpadded track's chunks start at its first sample.
  if (!track.padded && n > 0) {
    EXPECT_EQ(scnet_analysed_of(plan, track, scnet_chunk(plan, track, 0).start), g.lead);
  }
}

TEST(ScnetStream, EveryChunkReadsAndWritesWhereTheEngineHoldsIt) {
  // A chunk that no overlap above 1 divides (the border no whole number of
  // steps), one that every overlap divides, and lengths around every
  // threshold: one chunk, twice the border, a step past it.
  for (int64_t chunk : {4411, 4200}) {
    for (int overlap = 1; overlap <= SCNET_MAX_OVERLAP; overlap++) {
      const ScnetPlan plan = scnet_plan(chunk, overlap);
      const int64_t lengths[] = {0,
                                 1,
                                 plan.step,
                                 chunk - 1,
                                 chunk + 1,
                                 2 * plan.border,
                                 2 * plan.border + 1,
                                 2 * plan.border + plan.step + 3,
                                 7 * chunk + 5};
      for (int64_t n : lengths) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", overlap " << overlap << ", "
                                        << n << " samples");
        check_stream(plan, n);
      }
    }
  }
}

TEST(ScnetStream, WeightSumsFollowTheTrackOnTheStream) {
  const ScnetPlan plan = scnet_plan(4411, 4);
  struct SumCase {
    int64_t n;
    bool padded;
  };
  for (const SumCase c : {SumCase{3000, false}, SumCase{20000, true}}) {
    SCOPED_TRACE(c.n);
    const int64_t length = scnet_analysed_length(plan, c.n);
    const ScnetTrack track = scnet_track_of_length(plan, length);
    ASSERT_EQ(track.padded, c.padded);
    std::vector<float> stream(length), direct(track.length);
    scnet_stream_weight_sums(plan, 0, length, length, stream.data());
    scnet_weight_sums(plan, track, 0, track.length, direct.data());
    const int64_t shift = scnet_analysed_of(plan, track, 0);
    for (int64_t a = 0; a < length; a++) {
      const int64_t j = a - shift;
      ASSERT_EQ(stream[a], j >= 0 && j < track.length ? direct[j] : 0.0f) << a;
    }
  }
}

}  // namespace
