// The chunk plan of the scnet family: where chunks lie, how they are padded,
// and how their fades add up.
#include "families/scnet/scnet_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"

namespace {

constexpr int64_t PUBLISHED_CHUNK = 485100;

struct TrackCase {
  const char *name;
  int64_t chunk;
  int overlap;
  int64_t n;
  int64_t step, border, fade;
  bool padded;
  int64_t length, first, chunks;
};

const TrackCase TRACKS[] = {
    // 20 s at the published setting: padded, 14 chunks, kept from 363825.
    {"twenty_seconds", PUBLISHED_CHUNK, 4, 882000, 121275, 363825, 48510, true, 1609650, 363825,
     14},
    // 10 s, under one chunk: not padded, chunks from the track's first sample.
    {"under_one_chunk", PUBLISHED_CHUNK, 4, 441000, 121275, 363825, 48510, false, 441000, 0, 4},
    // Exactly twice the border is not padded yet; one sample more is.
    {"at_the_padding_threshold", PUBLISHED_CHUNK, 4, 727650, 121275, 363825, 48510, false, 727650,
     0, 6},
    {"past_the_padding_threshold", PUBLISHED_CHUNK, 4, 727651, 121275, 363825, 48510, true,
     1455301, 363825, 13},
    {"one_sample", PUBLISHED_CHUNK, 4, 1, 121275, 363825, 48510, false, 1, 0, 1},
    // Without overlap nothing is mirrored and nothing fades.
    {"overlap_1", PUBLISHED_CHUNK, 1, 1000000, 485100, 0, 0, true, 1000000, 0, 3},
    {"overlap_2", PUBLISHED_CHUNK, 2, 882000, 242550, 242550, 48510, true, 1367100, 242550, 6},
    {"overlap_3", PUBLISHED_CHUNK, 3, 882000, 161700, 323400, 48510, true, 1528800, 323400, 10},
    // A chunk that overlap does not divide: the border takes the remainder.
    {"odd_chunk", 44101, 4, 100000, 11025, 33076, 4410, true, 166152, 33076, 16},
};

TEST(ScnetPlan, PlacesTheChunksOfATrack) {
  for (const TrackCase &c : TRACKS) {
    SCOPED_TRACE(c.name);
    const ScnetPlan plan = scnet_plan(c.chunk, c.overlap);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_EQ(plan.border, c.border);
    EXPECT_EQ(plan.fade, c.fade);
    const ScnetTrack track = scnet_track(plan, c.n);
    EXPECT_EQ(track.padded, c.padded);
    EXPECT_EQ(track.length, c.length);
    EXPECT_EQ(track.first, c.first);
    EXPECT_EQ(track.chunks, c.chunks);
    // The last chunk starts inside the padded track, and no later one would.
    const ScnetChunk last = scnet_chunk(plan, track, track.chunks - 1);
    EXPECT_LT(last.start, track.length);
    EXPECT_GE(last.start + plan.step, track.length);
  }
}

struct ChunkCase {
  int64_t k;
  int64_t start, real;
  bool reflect_pad, fade_in, fade_out;
};

TEST(ScnetPlan, PadsEachChunkOfTheTwentySecondTrack) {
  const ScnetPlan plan = scnet_plan(PUBLISHED_CHUNK, 4);
  const ScnetTrack track = scnet_track(plan, 882000);
  // Chunks 10 and 11 hold more than half a chunk and are mirrored to the
  // full length; 12 and 13 are filled with zeros.
  const ChunkCase cases[] = {
      {0, 0, PUBLISHED_CHUNK, true, false, true},
      {1, 121275, PUBLISHED_CHUNK, true, true, true},
      {9, 1091475, PUBLISHED_CHUNK, true, true, true},
      {10, 1212750, 396900, true, true, true},
      {11, 1334025, 275625, true, true, true},
      {12, 1455300, 154350, false, true, true},
      {13, 1576575, 33075, false, true, false},
  };
  for (const ChunkCase &c : cases) {
    SCOPED_TRACE(c.k);
    const ScnetChunk chunk = scnet_chunk(plan, track, c.k);
    EXPECT_EQ(chunk.start, c.start);
    EXPECT_EQ(chunk.real, c.real);
    EXPECT_EQ(chunk.reflect_pad, c.reflect_pad);
    EXPECT_EQ(chunk.fade_in, c.fade_in);
    EXPECT_EQ(chunk.fade_out, c.fade_out);
  }
}

TEST(ScnetPlan, MirrorsTheTrackAtBothEndsWithoutRepeatingTheEdge) {
  const ScnetPlan plan = scnet_plan(PUBLISHED_CHUNK, 4);
  const int64_t n = 882000, border = plan.border;
  const ScnetTrack padded = scnet_track(plan, n);
  const int64_t cases[][2] = {
      {0, border},                // the first padded sample mirrors sample `border`
      {border - 1, 1},            // next to the track: its second sample
      {border, 0},                // the track itself
      {border + n - 1, n - 1},
      {border + n, n - 2},        // past the end: mirrored about the last sample
      {padded.length - 1, n - 1 - border},
  };
  for (const auto &c : cases) EXPECT_EQ(scnet_track_sample(padded, c[0]), c[1]) << c[0];
  // A short track is read as it is.
  const ScnetTrack short_track = scnet_track(plan, 1000);
  EXPECT_EQ(scnet_track_sample(short_track, 0), 0);
  EXPECT_EQ(scnet_track_sample(short_track, 999), 999);
}

TEST(ScnetPlan, FadesEachChunkByItsPlaceInTheTrack) {
  const ScnetPlan plan = scnet_plan(1000, 4);  // fades of 100
  struct FadeCase {
    const char *name;
    bool fade_in, fade_out;
    float first, at_fade, before_fade_out, last;
  };
  const FadeCase cases[] = {
      {"alone", false, false, 1.0f, 1.0f, 1.0f, 1.0f},
      {"first", false, true, 1.0f, 1.0f, 1.0f, 0.0f},
      {"middle", true, true, 0.0f, 1.0f, 1.0f, 0.0f},
      {"last", true, false, 0.0f, 1.0f, 1.0f, 1.0f},
  };
  for (const FadeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScnetChunk chunk{0, plan.chunk, true, c.fade_in, c.fade_out};
    EXPECT_EQ(scnet_weight(plan, chunk, 0), c.first);
    EXPECT_EQ(scnet_weight(plan, chunk, plan.fade - 1), c.at_fade);
    EXPECT_EQ(scnet_weight(plan, chunk, plan.chunk - plan.fade - 1), c.before_fade_out);
    EXPECT_EQ(scnet_weight(plan, chunk, plan.chunk - 1), c.last);
  }
  // The ramps are linear, ends included.
  ScnetChunk middle{0, plan.chunk, true, true, true};
  EXPECT_FLOAT_EQ(scnet_weight(plan, middle, 33), 33.0f / 99.0f);
  EXPECT_FLOAT_EQ(scnet_weight(plan, middle, plan.chunk - 34), 33.0f / 99.0f);
  // Without overlap there is no fade at all.
  const ScnetPlan single = scnet_plan(1000, 1);
  EXPECT_EQ(scnet_weight(single, middle, 0), 1.0f);
  EXPECT_EQ(scnet_weight(single, middle, 999), 1.0f);
}

TEST(ScnetPlan, EverySampleOfTheTrackWeighsAtLeastOne) {
  // Short chunks, so that every sample of tracks of a few chunks can be
  // checked: lengths around one chunk, the padding threshold and a chunk
  // boundary, at every overlap.
  constexpr int64_t chunk = 4410;
  for (int overlap = 1; overlap <= SCNET_MAX_OVERLAP; overlap++) {
    const ScnetPlan plan = scnet_plan(chunk, overlap);
    const int64_t lengths[] = {1,
                               plan.step - 1,
                               plan.step + 1,
                               chunk,
                               chunk + 1,
                               2 * plan.border,
                               2 * plan.border + 1,
                               5 * chunk + 17};
    for (int64_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "overlap " << overlap << ", " << n << " samples");
      const ScnetTrack track = scnet_track(plan, n);
      std::vector<float> sums(n);
      scnet_weight_sums(plan, track, track.first, n, sums.data());
      for (int64_t i = 0; i < n; i++) {
        ASSERT_GT(sums[i], WSUM_FLOOR) << "at " << i;
        ASSERT_GE(sums[i], 1.0f - 1e-6f) << "at " << i;
      }
    }
  }
}

TEST(ScnetPlan, SumsBeforeTheLastChunkDoNotNeedTheLength) {
  const ScnetPlan plan = scnet_plan(4410, 4);
  const ScnetTrack known = scnet_track(plan, 30000);
  const ScnetTrack unknown = scnet_track(plan, SCNET_LENGTH_UNKNOWN);
  const int64_t before_last = scnet_chunk(plan, known, known.chunks - 1).start;
  std::vector<float> a(before_last), b(before_last);
  scnet_weight_sums(plan, known, 0, before_last, a.data());
  scnet_weight_sums(plan, unknown, 0, before_last, b.data());
  EXPECT_EQ(a, b);
}

}  // namespace
