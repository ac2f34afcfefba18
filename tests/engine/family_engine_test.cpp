// The streaming engine on a family of another shape than umx: segments that
// read samples before their start, no silence around the input, triangle
// weights, and the track's statistics first. The family gives the input
// back, stem s times s + 1, so whatever the engine does to the windows, the
// accumulators or the order of its passes shows in the stems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/family.h"
#include "frame/frame.h"
#include "ombrelt.h"

namespace {

constexpr int64_t SPAN = 1000;
constexpr int64_t STEP = 750;
constexpr int64_t LOOKBACK = SPAN / 2;

// Rising then falling, as a segment's weights; a short last segment takes
// the first ones.
float weight(int64_t i) { return (float)(i < SPAN / 2 ? i + 1 : SPAN - i) / (SPAN / 2); }

// What the runs saw, for the test to compare.
struct Seen {
  std::vector<float> before_start;  // every sample a segment read before its start
  TrackStatistics stats{};
  bool had_stats = false;
};

class EchoRun final : public FamilyRun {
 public:
  EchoRun(const FamilyRequest &request, const TrackStatistics *stats, Seen *seen)
      : wanted_(wanted_stems(classic_layout(), request)), seen_(seen) {
    seen_->had_stats = stats != nullptr;
    if (stats) seen_->stats = *stats;
  }
  int run_segment(const Segment &segment, float *const *acc) override {
    const int64_t length = segment.last ? std::min(SPAN, segment.length - segment.start) : SPAN;
    // A short segment reads the samples before it to fill its window.
    const int64_t before = (SPAN - length) / 2;
    for (int64_t i = -before; i < 0; i++)
      for (int ch = 0; ch < 2; ch++) seen_->before_start.push_back(segment.samples[2 * i + ch]);
    for (int k = 0; k < wanted_.count; k++)
      for (int64_t i = 0; i < length && i < segment.available; i++)
        for (int ch = 0; ch < 2; ch++)
          acc[k][2 * i + ch] += weight(i) * segment.samples[2 * i + ch] * (float)(wanted_.stem[k] + 1);
    return 0;
  }

 private:
  WantedStems wanted_;
  Seen *seen_;
};

class EchoPlan final : public SegmentPlan {
 public:
  const SegmentGeometry &geometry() const override { return geometry_; }
  int64_t analysed_length(int64_t samples) const override { return samples; }
  bool is_last(int64_t c, int64_t length) const override { return length <= c * STEP + STEP; }
  int64_t final_after(int64_t c) const override { return c * STEP + STEP; }
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override {
    for (int64_t n = from; n < to; n++) {
      float sum = 0.0f;
      for (int64_t start = 0; start <= n; start += STEP) {
        const int64_t span = length < 0 ? SPAN : std::min(SPAN, length - start);
        if (n < start + span) sum += weight(n - start);
      }
      out[n - from] = sum;
    }
  }

 private:
  SegmentGeometry geometry_{SPAN, STEP, LOOKBACK, 0};
};

class EchoFamily final : public ModelFamily {
 public:
  explicit EchoFamily(Seen *seen) : seen_(seen) {}
  const char *name() const override { return "echo"; }
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &) const override {
    return std::make_unique<EchoPlan>();
  }
  const StemLayout &stems() const override { return layout_; }
  uint32_t stems_available() const override { return (1u << N_STEMS) - 1; }
  const char *const *options() const override { return OPTIONS; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return true; }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override {
    return std::make_unique<EchoRun>(request, stats, seen_);
  }

 private:
  static constexpr const char *OPTIONS[] = {"share", nullptr};
  StemLayout layout_ = classic_layout();
  Seen *seen_;
};

std::vector<float> signal(int64_t samples) {
  std::vector<float> s(2 * (size_t)samples);
  for (int64_t n = 0; n < samples; n++) {
    s[2 * n] = 0.3f + 0.5f * std::sin(0.01f * (float)n);
    s[2 * n + 1] = -0.2f + 0.4f * std::cos(0.023f * (float)n);
  }
  return s;
}

TEST(FamilyEngine, StreamsAFamilyThatLooksBackAndNeedsTheTrackStatistics) {
  struct Case {
    int64_t samples;
    int64_t piece;
  };
  // One short segment, exact multiples of the step and of the span, a last
  // segment of one sample, and many segments read in odd pieces.
  const Case cases[] = {{300, 1 << 20}, {STEP, 7},       {SPAN, 1 << 20}, {2 * STEP, 333},
                        {2 * STEP + 1, 1 << 20}, {SPAN + STEP, 1000}, {12345, 4099}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples in pieces of " + std::to_string(c.piece));
    const std::vector<float> in = signal(c.samples);
    Seen seen;
    EchoFamily family(&seen);
    PieceSource pieces{&in, c.piece};
    MemoryStems memory{};
    SeparationRequest request{nullptr, nullptr};
    request.outputs = (1u << N_OUTPUTS) - 1;
    request.memory = &memory;
    SeparationResult result{};
    ASSERT_EQ(separate_stream(EngineContext{&family}, pieces.rewindable_source(), request, &result),
              0)
        << ombrelt_last_error();
    ASSERT_EQ(memory.frames, c.samples);
    EXPECT_EQ(result.chunks, (c.samples + STEP - 1) / STEP);

    // Each stem is the input times its gain; the mix the sum of three.
    const float gains[N_OUTPUTS] = {1, 2, 3, 4, 9};
    for (int o = 0; o < N_OUTPUTS; o++)
      for (int64_t i = 0; i < 2 * c.samples; i++)
        ASSERT_NEAR(memory.data[o][i], gains[o] * in[i], 1e-5f) << OUTPUT_NAMES[o] << " " << i;
    memory_stems_free(&memory);

    // What a segment read before its start is the input there, or silence
    // before the input's first sample.
    const int64_t last_start = (result.chunks - 1) * STEP;
    const int64_t before = (SPAN - std::min(SPAN, c.samples - last_start)) / 2;
    ASSERT_EQ(seen.before_start.size(), 2 * (size_t)before);
    for (int64_t i = 0; i < before; i++) {
      const int64_t n = last_start - before + i;
      for (int ch = 0; ch < 2; ch++)
        EXPECT_EQ(seen.before_start[2 * i + ch], n < 0 ? 0.0f : in[2 * n + ch]) << n;
    }

    // The statistics of the channel mean over the whole input.
    double mean = 0.0, squares = 0.0;
    for (int64_t n = 0; n < c.samples; n++) mean += 0.5 * ((double)in[2 * n] + in[2 * n + 1]);
    mean /= (double)c.samples;
    for (int64_t n = 0; n < c.samples; n++) {
      const double d = 0.5 * ((double)in[2 * n] + in[2 * n + 1]) - mean;
      squares += d * d;
    }
    ASSERT_TRUE(seen.had_stats);
    EXPECT_EQ(seen.stats.samples, c.samples);
    EXPECT_NEAR(seen.stats.mean, mean, 1e-12);
    EXPECT_NEAR(seen.stats.std, std::sqrt(squares / (double)(c.samples - 1)), 1e-12);
  }
}

TEST(FamilyEngine, RefusesWhatTheFamilyCannotDoBeforeReading) {
  struct Case {
    const char *name;
    std::vector<const char *> switches;  // in the order asked
    int overlap;
    bool rewindable;
    const char *message;
  };
  const Case cases[] = {
      {"a switch it does not take", {"refine"}, 0, true, "echo models do not support refine"},
      {"the last asked of two it does not take", {"other", "refine"}, 0, true,
       "echo models do not support refine"},
      {"one it does not take beside one it does", {"share", "refine"}, 0, true,
       "echo models do not support refine"},
      {"overlap, which it does not take", {"share"}, 2, true, "echo models do not support overlap"},
      {"a switch before overlap", {"refine"}, 3, true, "echo models do not support refine"},
      {"an input that cannot be read twice", {"share"}, 0, false,
       "echo models read the input twice, and this input cannot be read again"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> in = signal(3000);
    Seen seen;
    EchoFamily family(&seen);
    PieceSource pieces{&in};
    MemoryStems memory{};
    SeparationRequest request{nullptr, nullptr};
    request.outputs = 1u << OUT_VOCALS;
    for (const char *name : c.switches) request.options.ask(name);
    request.options.overlap = c.overlap;
    request.memory = &memory;
    SeparationResult result{};
    const SampleSource source = c.rewindable ? pieces.rewindable_source() : pieces.source();
    EXPECT_EQ(separate_stream(EngineContext{&family}, source, request, &result), -1);
    EXPECT_STREQ(ombrelt_last_error(), c.message);
    EXPECT_EQ(pieces.at, 0) << "nothing read";
    EXPECT_EQ(memory.data[OUT_VOCALS], nullptr);
  }
}

}  // namespace
