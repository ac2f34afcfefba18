// Several sets in one separation, on families of different shapes: segments
// of other lengths and steps, silence before the input or none, the track's
// statistics or not. Each stem of such a family is the input times a gain,
// but the test compares the ensemble with each set run alone, so whatever
// the engine does to one set's windows shows in the mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/family.h"
#include "frame/frame.h"
#include "ombrelt.h"

namespace {

// The segment geometry of a fake set: segments are span samples long and start step apart.
// lookback and lead go into SegmentGeometry unchanged, and lead also adds 2 * lead to the analysed
// length.
struct Shape {
  int64_t span, step, lookback, lead;
};

// One fake family's settings. FakeFamily and FakeRun keep a reference to it, so it must outlive
// both. gains is indexed by stem, and stems is a bit mask of stem indices, all set by default.
struct FakeSet {
  const char *name;
  Shape shape;
  float gains[N_STEMS];
  // True makes the family need the track statistics and offer the share option.
  bool statistics = false;
  unsigned stems = (1u << N_STEMS) - 1;  // those it can make
  // The member weight given to the engine, and the weight of this set in the expected mean.
  double weight = 1.0;
};

// Segments with flat weights over their whole span; the last one is the
// first whose span reaches past the analysed end.
class FakePlan final : public SegmentPlan {
 public:
  explicit FakePlan(const Shape &s) : g_{s.span, s.step, s.lookback, s.lead} {}
  const SegmentGeometry &geometry() const override { return g_; }
  int64_t analysed_length(int64_t samples) const override { return 2 * g_.lead + samples; }
  // Segment c ends at c * step + span, so the last one is the first to end past length. With
  // SHORT_LOOKING_BACK and length 12345, 12345 < 750c + 1000 first holds at c = 16.
  bool is_last(int64_t c, int64_t length) const override { return length < c * g_.step + g_.span; }
  int64_t final_after(int64_t c) const override { return (c + 1) * g_.step; }
  // Each segment adds 1 to every sample it covers, matching FakeRun's unweighted sums. With a
  // negative length no last segment is known and every covering segment counts.
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override {
    int64_t last = -1;
    // Steps last up from 0 until is_last holds, giving the index of the last segment.
    if (length >= 0)
      while (!is_last(++last, length)) {
      }
    for (int64_t n = from; n < to; n++) {
      float sum = 0.0f;
      // Only segments starting at or before n can cover it, and the lower bound skips most that
      // end before n. With span 1000, step 750 and n = 800, c takes 0 and 1, both cover n, and the
      // sum is 2.
      for (int64_t c = std::max<int64_t>(0, (n - g_.span) / g_.step); c * g_.step <= n; c++)
        if (n < c * g_.step + g_.span && (last < 0 || c <= last)) sum += 1.0f;
      out[n - from] = sum;
    }
  }

 private:
  SegmentGeometry g_;
};

class FakeRun final : public FamilyRun {
 public:
  FakeRun(const FakeSet &set, const FamilyRequest &request)
      : set_(set), wanted_(wanted_stems(classic_layout(), request)) {}
  // Adds gain times input to accumulator k for both channels of every available sample, where
  // acc[k] belongs to stem wanted_.stem[k]. Each sample thus sums to its stem's gain times the
  // input times the covering count that weight_sum reports.
  int run_segment(const Segment &segment, float *const *acc) override {
    for (int k = 0; k < wanted_.count; k++)
      for (int64_t i = 0; i < segment.available; i++)
        for (int ch = 0; ch < 2; ch++)
          acc[k][2 * i + ch] += set_.gains[wanted_.stem[k]] * segment.samples[2 * i + ch];
    return 0;
  }

 private:
  const FakeSet &set_;
  WantedStems wanted_;
};

// Serves one FakeSet, builds a flat-weight plan from its shape, and counts in started how often a
// run began.
class FakeFamily final : public ModelFamily {
 public:
  explicit FakeFamily(const FakeSet &set) : set_(set) {}
  const char *name() const override { return set_.name; }
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &) const override {
    return std::make_unique<FakePlan>(set_.shape);
  }
  const StemLayout &stems() const override { return layout_; }
  uint32_t stems_available() const override { return set_.stems; }
  // The option list ends with a null pointer; only sets that need statistics take share.
  const char *const *options() const override { return set_.statistics ? SHARE : NONE; }
  // Returns -1 and an error naming the set and the lowest stem index that the requested outputs
  // need but the set's mask lacks.
  int check_models(const FamilyRequest &request) const override {
    for (int s = 0; s < N_STEMS; s++)
      if ((stems_needed(request.outputs) & ~set_.stems) & (1u << s)) {
        set_err("%s lacks %s", set_.name, OUTPUT_NAMES[s]);
        return -1;
      }
    return 0;
  }
  bool needs_track_statistics() const override { return set_.statistics; }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override {
    // Statistics must come exactly to the sets that need them, and with a positive sample count.
    EXPECT_EQ(stats != nullptr, set_.statistics) << set_.name;
    if (stats) {
      EXPECT_GT(stats->samples, 0) << set_.name;
    }
    // started is mutable because start is const; the ensemble test expects 1 for each set that
    // makes an output and 0 for the rest.
    started++;
    return std::make_unique<FakeRun>(set_, request);
  }
  mutable int started = 0;

 private:
  static constexpr const char *SHARE[] = {"share", nullptr};
  static constexpr const char *NONE[] = {nullptr};
  const FakeSet &set_;
  const StemLayout layout_ = classic_layout();
};

// A source that counts how often it was started again.
struct CountedSource {
  PieceSource pieces;
  int rewinds = 0;
  static int64_t read(void *self, float *dst, int64_t max) {
    return PieceSource::read(&static_cast<CountedSource *>(self)->pieces, dst, max);
  }
  // Counts each rewind before rewinding the pieces; the ensemble test expects one only when some
  // set needs statistics.
  static int rewind(void *self) {
    auto *s = static_cast<CountedSource *>(self);
    s->rewinds++;
    return PieceSource::rewind(&s->pieces);
  }
  static double progress(const void *self) {
    const PieceSource &p = static_cast<const CountedSource *>(self)->pieces;
    // Dividing by frames plus one keeps this source's own fraction below 1.0 even after everything
    // is read.
    return (double)p.at / (double)(p.samples->size() / 2 + 1);
  }
  // The callbacks get this object as self, so it must stay in place while the source is in use.
  SampleSource source() { return SampleSource{read, this, progress, rewind}; }
};

// Each channel has its own frequencies and a constant offset, so a swapped or zeroed channel
// changes the values.
std::vector<float> signal(int64_t samples) {
  std::vector<float> s(2 * (size_t)samples);
  for (int64_t n = 0; n < samples; n++) {
    s[2 * n] = 0.3f * std::sin(0.013f * (float)n) + 0.1f;
    s[2 * n + 1] = 0.4f * std::cos(0.029f * (float)n) - 0.05f;
  }
  return s;
}

// Records each reported fraction and returns 0 so the separation goes on.
int record_progress(double fraction, void *user) {
  static_cast<std::vector<double> *>(user)->push_back(fraction);
  return 0;
}

// One separation into memory; the result and its status.
struct Outcome {
  MemoryStems memory{};
  SeparationResult result{};
  std::vector<double> fractions;
  int rewinds = 0;
  int status = 0;
  // Frees the stems, so the test holds lone Outcomes by unique_ptr; a copy would free the same
  // buffers twice.
  ~Outcome() { memory_stems_free(&memory); }
};

// families and weights are parallel and must be the same length.
void separate(const std::vector<FakeFamily *> &families, const std::vector<double> &weights,
              const std::vector<float> &in, unsigned outputs, Outcome &run) {
  std::vector<EngineMember> members;
  for (size_t i = 0; i < families.size(); i++) members.push_back({families[i], weights[i]});
  EngineContext context{nullptr};
  context.members = members.data();
  context.member_count = (int)members.size();
  context.progress = record_progress;
  context.progress_user = &run.fractions;
  // 4099 samples a read, which no shape's step divides, so reads and segments do not line up.
  CountedSource source{PieceSource{&in, 4099}};
  SeparationRequest request{nullptr, nullptr};
  request.outputs = outputs;
  request.memory = &run.memory;
  run.status = separate_stream(context, source.source(), request, &run.result);
  run.rewinds = source.rewinds;
}

constexpr Shape SHORT_LOOKING_BACK{1000, 750, 500, 0};
constexpr Shape LONG_WITH_LEAD{4410, 2205, 0, 300};
constexpr Shape HALVES{2048, 1024, 0, 1024};

struct EnsembleCase {
  const char *name;
  std::vector<FakeSet> sets;
  unsigned outputs;
  int64_t samples;
};

// Named in test output by its name alone.
void PrintTo(const EnsembleCase &c, std::ostream *os) { *os << c.name; }

class Ensemble : public ::testing::TestWithParam<EnsembleCase> {};

TEST_P(Ensemble, EachOutputIsTheWeightedMeanOfTheSetsThatMakeIt) {
  const EnsembleCase &c = GetParam();
  const std::vector<float> in = signal(c.samples);
  // owned keeps the families alive; the engine and separate get raw pointers.
  std::vector<std::unique_ptr<FakeFamily>> owned;
  std::vector<FakeFamily *> families;
  std::vector<double> weights;
  for (const FakeSet &set : c.sets) {
    owned.push_back(std::make_unique<FakeFamily>(set));
    families.push_back(owned.back().get());
    weights.push_back(set.weight);
  }
  Outcome together;
  separate(families, weights, in, c.outputs, together);
  ASSERT_EQ(together.status, 0) << ombrelt_last_error();
  ASSERT_EQ(together.memory.frames, c.samples);

  // Each set alone, on the outputs it makes.
  std::vector<std::unique_ptr<Outcome>> alone;
  int64_t chunks = 0, widest = 0;
  bool statistics = false;
  for (size_t m = 0; m < families.size(); m++) {
    alone.push_back(std::make_unique<Outcome>());
    unsigned made = 0;
    for (int o = 0; o < N_OUTPUTS; o++)
      if ((c.outputs & (1u << o)) && !(stems_needed(1u << o) & ~c.sets[m].stems)) made |= 1u << o;
    // A set that makes none gets no lone run, so its Outcome keeps null data and drops out of the
    // mean below.
    if (!made) {
      EXPECT_EQ(families[m]->started, 0) << c.sets[m].name << " makes none of the outputs";
      continue;
    }
    // started still counts only the joint run, since the lone run comes after this check.
    EXPECT_EQ(families[m]->started, 1) << c.sets[m].name;
    separate({families[m]}, {1.0}, in, made, *alone.back());
    ASSERT_EQ(alone.back()->status, 0) << ombrelt_last_error();
    // The joint chunk count must equal the sum of the lone ones, so every set is cut into the same
    // segments in both.
    chunks += alone.back()->result.chunks;
    const Shape &s = c.sets[m].shape;
    // widest, the largest lookback plus span, is the scale the joint run's held input is bounded
    // by.
    widest = std::max(widest, s.lookback + s.span);
    statistics = statistics || c.sets[m].statistics;
  }
  EXPECT_EQ(together.result.chunks, chunks);
  // Statistics take one rewind shared by all sets that need them, and none when no set needs them.
  EXPECT_EQ(together.rewinds, statistics ? 1 : 0) << "one statistics pass for every set";

  for (int o = 0; o < N_OUTPUTS; o++) {
    if (!(c.outputs & (1u << o))) {
      EXPECT_EQ(together.memory.data[o], nullptr) << OUTPUT_NAMES[o];
      continue;
    }
    ASSERT_NE(together.memory.data[o], nullptr) << OUTPUT_NAMES[o];
    for (int64_t i = 0; i < 2 * c.samples; i++) {
      double sum = 0.0, weight = 0.0;
      for (size_t m = 0; m < families.size(); m++) {
        const float *x = alone[m]->memory.data[o];
        if (!x) continue;
        sum += c.sets[m].weight * x[i];
        weight += c.sets[m].weight;
      }
      // The tolerance grows with the weighted sum and is 1e-6 for small values.
      ASSERT_NEAR(together.memory.data[o][i], sum / weight, 1e-6 * (1.0 + std::fabs(sum)))
          << OUTPUT_NAMES[o] << " at " << i / 2;
    }
  }

  // The sets read the input once, kept near each other: what it holds
  // follows their windows, not the input's length.
  EXPECT_LE(together.result.input_held_peak, 6 * widest);
  // Progress must be reported, never go back, and end at exactly 1.0, which the source's own
  // fraction never reaches.
  ASSERT_FALSE(together.fractions.empty());
  EXPECT_TRUE(std::is_sorted(together.fractions.begin(), together.fractions.end()));
  EXPECT_EQ(together.fractions.back(), 1.0);
}

constexpr unsigned ALL = (1u << N_OUTPUTS) - 1;
constexpr unsigned EVERY_STEM = (1u << N_STEMS) - 1;
// NO_BASS is every stem bit but bass.
constexpr unsigned NO_BASS = EVERY_STEM - (1u << STEM_BASS);

// Positional FakeSet fields after gains are statistics, stems and weight. "three_sets_one_twice"
// passes identical settings as two members with weights 1 and 3, and "shorter_than_a_segment" has
// fewer samples than any span.
INSTANTIATE_TEST_SUITE_P(
    Sets, Ensemble,
    ::testing::Values(
        EnsembleCase{"two_shapes",
                     {{"a", SHORT_LOOKING_BACK, {1, 2, 3, 4}, true},
                      {"b", LONG_WITH_LEAD, {-1, 0.5f, 2, 1}}},
                     ALL, 12345},
        EnsembleCase{"weighted",
                     {{"a", SHORT_LOOKING_BACK, {1, 2, 3, 4}, true, EVERY_STEM, 2.0},
                      {"b", LONG_WITH_LEAD, {-1, 0.5f, 2, 1}, false, EVERY_STEM, 1.0}},
                     ALL, 9000},
        EnsembleCase{"an_output_one_set_lacks",
                     {{"a", LONG_WITH_LEAD, {1, 2, 3, 4}, false, NO_BASS},
                      {"b", HALVES, {3, 1, -2, 0.5f}, true}},
                     ALL, 7777},
        EnsembleCase{"a_set_without_the_outputs_does_not_run",
                     {{"a", SHORT_LOOKING_BACK, {1, 2, 3, 4}, true, NO_BASS},
                      {"b", HALVES, {3, 1, -2, 0.5f}, false, 1u << STEM_VOCALS}},
                     1u << OUT_OTHER | 1u << OUT_DRUMS, 5000},
        EnsembleCase{"three_sets_one_twice",
                     {{"a", HALVES, {1, 2, 3, 4}},
                      {"b", SHORT_LOOKING_BACK, {0.5f, 0.5f, 0.5f, 0.5f}, true},
                      {"a", HALVES, {1, 2, 3, 4}, false, EVERY_STEM, 3.0}},
                     1u << OUT_VOCALS | 1u << OUT_INSTRUMENTAL, 6000},
        EnsembleCase{"shorter_than_a_segment",
                     {{"a", LONG_WITH_LEAD, {1, 2, 3, 4}}, {"b", HALVES, {2, 2, 2, 2}, true}},
                     ALL, 300},
        EnsembleCase{"long", {{"a", SHORT_LOOKING_BACK, {1, 2, 3, 4}}, {"b", LONG_WITH_LEAD, {4, 3, 2, 1}}},
                     1u << OUT_VOCALS, 200000}),
    [](const ::testing::TestParamInfo<EnsembleCase> &info) { return std::string(info.param.name); });

// Both sets lack bass and only the first takes share. Each refusal must return -1 without
// allocating any stem, with the message naming the member that cannot comply.
TEST(EnsembleRefusal, NamesTheSetThatCannot) {
  const FakeSet with_share{"sharing", HALVES, {1, 1, 1, 1}, true, NO_BASS};
  const FakeSet without{"plain", LONG_WITH_LEAD, {1, 1, 1, 1}, false, NO_BASS};
  struct Case {
    const char *name;
    unsigned outputs;
    const char *option;
    const char *message;
  };
  const Case cases[] = {
      {"a mode one set does not take", 1u << OUT_VOCALS, "share", "plain models do not support share"},
      {"an output no set makes", 1u << OUT_BASS, nullptr, "sharing lacks bass"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // New families for each case, so no started count carries over.
    FakeFamily a(with_share), b(without);
    const EngineMember members[] = {{&a, 1.0}, {&b, 1.0}};
    EngineContext context{nullptr};
    context.members = members;
    context.member_count = 2;
    const std::vector<float> in = signal(3000);
    // A rewindable source, so the sharing set's statistics pass is not what gets the run refused.
    PieceSource pieces{&in};
    MemoryStems memory{};
    SeparationRequest request{nullptr, nullptr};
    request.outputs = c.outputs;
    if (c.option) request.options.ask(c.option);
    request.memory = &memory;
    SeparationResult result{};
    EXPECT_EQ(separate_stream(context, pieces.rewindable_source(), request, &result), -1);
    EXPECT_STREQ(ombrelt_last_error(), c.message);
    for (float *data : memory.data) EXPECT_EQ(data, nullptr);
  }
}

// Asks to stop at its `stop_at`-th report.
int stop_at_report(double, void *user) {
  // Counts down the reports; the one that brings left to zero returns 1 to ask the engine to stop.
  int &left = *static_cast<int *>(user);
  return --left == 0 ? 1 : 0;
}

// Stops two sets at the 1st, 2nd, 3rd or 6th report; the hook must have seen exactly stop_at - 1
// chunk points, and no vocals buffer may be left.
TEST(EnsembleCancel, StopsBetweenTheSetsSegments) {
  const FakeSet first{"a", HALVES, {1, 1, 1, 1}};
  const FakeSet second{"b", LONG_WITH_LEAD, {1, 1, 1, 1}};
  const std::vector<float> in = signal(40000);
  // Each report follows one segment of one set: stopping at any of them
  // stops before the next segment of either.
  for (int stop_at : {1, 2, 3, 6}) {
    SCOPED_TRACE(stop_at);
    FakeFamily a(first), b(second);
    const EngineMember members[] = {{&a, 1.0}, {&b, 1.0}};
    EngineContext context{nullptr};
    context.members = members;
    context.member_count = 2;
    int left = stop_at;
    context.progress = stop_at_report;
    context.progress_user = &left;
    CountedSource source{PieceSource{&in, 4099}};
    MemoryStems memory{};
    SeparationRequest request{nullptr, nullptr};
    request.outputs = 1u << OUT_VOCALS;
    request.memory = &memory;
    SeparationResult result{};
    std::vector<std::string> points;
    // The lambda captures nothing, so it reaches this case's points through the static pointer.
    static std::vector<std::string> *seen;
    seen = &points;
    g_engine_hook = [](const char *point) { seen->push_back(point); };
    EXPECT_EQ(separate_stream(context, source.source(), request, &result), SEPARATION_CANCELLED);
    // Cleared before points goes out of scope at the end of the iteration.
    g_engine_hook = nullptr;
    EXPECT_STREQ(ombrelt_last_error(), "cancelled");
    EXPECT_EQ(std::count(points.begin(), points.end(), "chunk"), stop_at - 1);
    EXPECT_EQ(memory.data[OUT_VOCALS], nullptr);
  }
}

}  // namespace
