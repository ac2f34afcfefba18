// A NaN, an infinity or a value too large for the transforms (nonfinite.h)
// in the input changes nothing but its own sample: the stems are those of
// the same input with 0 there, everywhere, and the result counts the
// samples. A loud sample within the limit is separated as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/umx/umx_family.h"
#include "ombrelt.h"
#include "support/test_support.h"

namespace {

using testing_support::models;

std::vector<float> tones(int64_t frames) {
  std::vector<float> s(2 * (size_t)frames);
  for (int64_t n = 0; n < frames; n++) {
    s[2 * n] = 0.5f * std::sin(0.021f * (float)n) + 0.1f * std::sin(0.37f * (float)n);
    s[2 * n + 1] = 0.4f * std::cos(0.017f * (float)n);
  }
  return s;
}

// Every output of in, in memory, one after the other.
std::vector<float> all_outputs(const std::vector<float> &in, SeparationResult *result,
                               bool wiener = false) {
  PieceSource source{&in, 10007};
  MemoryStems memory{};
  SeparationRequest request{};
  request.outputs = (1u << N_OUTPUTS) - 1;
  if (wiener) request.options.ask(UMX_WIENER);
  request.memory = &memory;
  EXPECT_EQ(separate_stream(source.source(), request, result), 0) << ombrelt_last_error();
  std::vector<float> out;
  for (const float *data : memory.data)
    if (data) out.insert(out.end(), data, data + 2 * memory.frames);
  memory_stems_free(&memory);
  return out;
}

constexpr int BOTH = 2;

struct BadRun {
  const char *name;
  int64_t from, count;  // frames
  int channel;          // 0, 1 or BOTH
  float value;
};

class NonFiniteInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ombrelt_init(models("stem_gains").c_str()), 0) << ombrelt_last_error();
  }
  void TearDown() override { ombrelt_cleanup(); }
};

TEST_F(NonFiniteInput, ChangesNothingButItsOwnSamples) {
  constexpr int64_t FRAMES = 5 * 44100;
  const BadRun cases[] = {
      {"a NaN on the left at the start", 0, 1, 0, NAN},
      {"+inf on the right mid-chunk", 200000, 1, 1, INFINITY},
      {"-inf in both channels at the end", FRAMES - 1, 1, BOTH, -INFINITY},
      // Across a read and across the start of the second chunk.
      {"a stretch of NaN in both channels", 70000, 10000, BOTH, NAN},
      // Finite, but their frames' power would overflow float.
      {"3e38 on the left", 100000, 1, 0, 3e38f},
      {"-1e12, the limit, on the right", 150000, 1, 1, -1e12f},
      {"a stretch of 1e20 in both channels", 180000, 3000, BOTH, 1e20f},
  };
  const std::vector<float> clean = tones(FRAMES);
  for (const BadRun &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> dirty = clean, zeroed = clean;
    for (int64_t n = c.from; n < c.from + c.count; n++)
      for (int ch = 0; ch < 2; ch++)
        if (c.channel == ch || c.channel == BOTH) {
          dirty[2 * n + ch] = c.value;
          zeroed[2 * n + ch] = 0.0f;
        }
    SeparationResult from_dirty, from_zeroed;
    const std::vector<float> got = all_outputs(dirty, &from_dirty);
    const std::vector<float> want = all_outputs(zeroed, &from_zeroed);
    EXPECT_EQ(from_dirty.nonfinite_samples, c.count);
    EXPECT_EQ(from_zeroed.nonfinite_samples, 0);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
  }
}

// Just within the limit, through the transforms and the Wiener filter's
// powers: kept, not counted, and every stem stays finite.
TEST_F(NonFiniteInput, KeepsALoudSampleWithinTheLimit) {
  std::vector<float> loud = tones(3 * 44100);
  loud[2 * 60000] = 0.99e12f;
  loud[2 * 60001 + 1] = -0.99e12f;
  SeparationResult result;
  const std::vector<float> got = all_outputs(loud, &result, true);
  EXPECT_EQ(result.nonfinite_samples, 0);
  ASSERT_FALSE(got.empty());
  int64_t not_finite = 0;
  float peak = 0.0f;
  for (float x : got) {
    not_finite += !std::isfinite(x);
    peak = std::max(peak, std::fabs(x));
  }
  EXPECT_EQ(not_finite, 0);
  EXPECT_GT(peak, 1e9f);
}

}  // namespace
