// Every input sample comes back in every stem, the first and the last
// included, and the stems' ends carry no clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "engine/engine.h"
#include "engine/engine_reference.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "ombrelt.h"
#include "support/test_support.h"

namespace {

using testing_support::models;

// A deterministic stereo signal with both channels different and no quiet
// start or end: a sample lost at either end shows.
std::vector<float> busy_signal(int64_t frames) {
  std::vector<float> s(2 * (size_t)frames);
  uint32_t state = 777;
  for (int64_t n = 0; n < frames; n++) {
    state = state * 1664525u + 1013904223u;
    float noise = ((float)(state >> 8) / 16777216.0f - 0.5f) * 0.3f;
    s[2 * n] = 0.6f * std::sin(0.013f * (float)n + 0.7f) + noise;
    s[2 * n + 1] = 0.5f * std::cos(0.029f * (float)n) - noise;
  }
  return s;
}

// Separates `source` into float stems in memory; returns the one of `stem`.
std::vector<float> stem_in_memory(const SampleSource &source, Stem stem,
                                  SeparationResult *result) {
  MemoryStems memory{};
  SeparationRequest request{};
  request.outputs = 1u << stem;
  request.memory = &memory;
  EXPECT_EQ(separate_stream(source, request, result), 0) << ombrelt_last_error();
  std::vector<float> out;
  if (memory.data[stem]) out.assign(memory.data[stem], memory.data[stem] + 2 * memory.frames);
  memory_stems_free(&memory);
  return out;
}

// The largest difference between two interleaved signals of the same length.
float max_difference(const std::vector<float> &a, const std::vector<float> &b) {
  float worst = 0.0f;
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

class WholeStems : public ::testing::Test {
 protected:
  void TearDown() override { ombrelt_cleanup(); }
  void load(const std::string &dir) {
    ASSERT_EQ(ombrelt_init(dir.c_str()), 0) << ombrelt_last_error();
  }
};

struct LengthCase {
  const char *name;
  int64_t samples;
};

// With models that pass the spectrum through, each stem is the input, at the
// lengths where the chunk plan changes shape.
TEST_F(WholeStems, PassThroughGivesBackEverySample) {
  load(models("identity"));
  const LengthCase cases[] = {
      {"shorter than a frame", 3000},      {"shortest decoded", 4410},
      {"one chunk", 44100},                {"last chunk adds nothing", 253 * 1024},
      {"chunk step multiple", 307200},     {"one past it", 307201},
      {"ten minutes", 10 * 60 * 44100},
  };
  for (const LengthCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> in = busy_signal(c.samples);
    PieceSource pieces{&in, 10007};
    SeparationResult result{};
    const std::vector<float> out = stem_in_memory(pieces.source(), STEM_BASS, &result);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(result.samples, c.samples);
    EXPECT_LT(max_difference(out, in), 2e-6f);
    // The very ends, which used to be silent.
    EXPECT_NEAR(out[0], in[0], 2e-6f);
    EXPECT_NEAR(out.back(), in.back(), 2e-6f);
  }
}

// Input at another rate: the stems are the converted input, whole.
TEST_F(WholeStems, PassThroughGivesBackResampledInputWhole) {
  load(models("identity"));
  const int rate = 48000;
  const std::vector<float> in = busy_signal(rate);  // one second at 48 kHz
  // What the engine is handed: the conversion read to its end.
  std::vector<float> converted;
  MemorySource *m = memory_source_open(in.data(), rate, 2, rate);
  ASSERT_NE(m, nullptr) << ombrelt_last_error();
  float piece[2 * 4096];
  for (int64_t got; (got = memory_source_read(m, piece, 4096)) > 0;)
    converted.insert(converted.end(), piece, piece + 2 * got);
  memory_source_close(m);

  m = memory_source_open(in.data(), rate, 2, rate);
  ASSERT_NE(m, nullptr) << ombrelt_last_error();
  const SampleSource source{
      [](void *self, float *dst, int64_t max) {
        return memory_source_read(static_cast<MemorySource *>(self), dst, max);
      },
      m};
  SeparationResult result{};
  const std::vector<float> out = stem_in_memory(source, STEM_VOCALS, &result);
  memory_source_close(m);
  ASSERT_EQ(out.size(), converted.size());
  EXPECT_LT(max_difference(out, converted), 2e-6f);
}

// Separates a generated song into all stems: none may hold a sample, in its
// first or last 50 ms, above twice the mixture's peak there.
void expect_no_clicks_at_the_ends() {
  const int64_t samples = 5 * 44100 + 333;
  const std::vector<float> in = engine_reference::input_signal(samples);
  PieceSource pieces{&in};
  MemoryStems memory{};
  SeparationRequest request{nullptr, nullptr};
  request.outputs = (1u << N_OUTPUTS) - 1;
  request.memory = &memory;
  SeparationResult result{};
  ASSERT_EQ(separate_stream(pieces.source(), request, &result), 0) << ombrelt_last_error();
  ASSERT_EQ(memory.frames, samples);

  const int64_t edge = 44100 / 20;  // 50 ms
  auto peak = [](const float *x, int64_t from, int64_t to) {
    float p = 0.0f;
    for (int64_t i = 2 * from; i < 2 * to; i++) p = std::max(p, std::abs(x[i]));
    return p;
  };
  for (int o = 0; o < N_OUTPUTS; o++) {
    SCOPED_TRACE(OUTPUT_NAMES[o]);
    ASSERT_NE(memory.data[o], nullptr);
    for (int64_t from : {(int64_t)0, samples - edge}) {
      const float mixture = peak(in.data(), from, from + edge);
      EXPECT_LE(peak(memory.data[o], from, from + edge), 2.0f * mixture) << "from " << from;
    }
  }
  memory_stems_free(&memory);
}

// With models that change the spectrum, the overlapping frames of a stem
// disagree; at the ends of the input that must not turn into clicks.
TEST_F(WholeStems, EndsHoldNoClicksWithModelsThatChangeTheSpectrum) {
  for (const std::string &set : {std::string(OMBRELT_DEFAULT_MODELS), models("rough_masks")}) {
    SCOPED_TRACE(set);
    load(set);
    expect_no_clicks_at_the_ends();
    ombrelt_cleanup();
  }
}

}  // namespace
