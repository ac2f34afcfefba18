// With --sum-to-mix and with --wiener the stems add up to the mixture: at
// every sample of the file, whatever the input, even from models whose
// magnitudes add up to anything but the mixture's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/umx/umx_family.h"
#include "ombrelt.h"
#include "support/test_support.h"

namespace {

constexpr int FRAMES = 3 * 44100 + 17;
constexpr double TWO_PI = 6.283185307179586;

// Tones and noise within about +-0.9, the channels at different levels and
// with different tones; `mono` puts the left channel in both.
std::vector<float> music(bool mono) {
  std::vector<float> s(2 * (size_t)FRAMES);
  uint32_t state = 4242;
  for (int n = 0; n < FRAMES; n++) {
    state = state * 1664525u + 1013904223u;
    const float noise = ((float)(state >> 8) / 16777216.0f - 0.5f) * 0.4f;
    s[2 * n] = 0.5f * std::sin(0.021f * n) + 0.2f * std::sin(0.37f * n) + noise;
    s[2 * n + 1] = mono ? s[2 * n] : 0.3f * std::sin(0.053f * n + 1.0f) - 0.5f * noise;
  }
  return s;
}

// Digital silence, then music from a sample that no frame starts at.
std::vector<float> silence_then_loud() {
  std::vector<float> s = music(false);
  for (int i = 0; i < 2 * 60001; i++) s[i] = 0.0f;
  return s;
}

// One sine at full scale in both channels.
std::vector<float> full_scale_sine() {
  std::vector<float> s(2 * (size_t)FRAMES);
  for (int n = 0; n < FRAMES; n++)
    s[2 * n] = s[2 * n + 1] = (float)std::sin(TWO_PI * 997.0 / 44100.0 * n);
  return s;
}

struct Mode {
  const char *name;
  bool sum_to_mix, wiener;
};

struct Input {
  const char *name;
  std::vector<float> samples;
};

// The largest |stem sum - mixture| over the whole file and where it is.
struct Worst {
  double error = 0.0;
  int64_t at = -1;
  void see(double sum, float mixture, int64_t i) {
    const double e = std::fabs(sum - mixture);
    if (!(e <= error)) error = e, at = i;
  }
};

TEST(StemSum, StemsAddUpToTheMixtureOverTheWholeFile) {
  // Gains 0.5, 2, 0.1 and 3 on masks of each stem's own over bins and
  // channels, and a band where every model says 0.
  ASSERT_EQ(ombrelt_init(testing_support::models("uneven_masks").c_str()), 0)
      << ombrelt_last_error();
  const Mode modes[] = {{"sum_to_mix", true, false}, {"wiener", false, true}};
  const Input inputs[] = {
      {"stereo", music(false)},
      {"mono", music(true)},
      {"silence", std::vector<float>(2 * (size_t)FRAMES, 0.0f)},
      {"silence then loud", silence_then_loud()},
      {"full-scale sine", full_scale_sine()},
  };
  for (const Mode &mode : modes)
    for (const Input &input : inputs) {
      SCOPED_TRACE(std::string(mode.name) + ", " + input.name);
      const std::vector<float> &x = input.samples;
      PieceSource source{&x, 30011};
      MemoryStems memory{};
      SeparationRequest request{nullptr, nullptr};
      request.outputs = (1u << N_OUTPUTS) - 1;
      if (mode.sum_to_mix) request.options.ask(UMX_SUM_TO_MIX);
      if (mode.wiener) request.options.ask(UMX_WIENER);
      request.memory = &memory;
      static SeparationResult result;
      ASSERT_EQ(separate_stream(source.source(), request, &result), 0) << ombrelt_last_error();
      ASSERT_EQ(memory.frames, FRAMES);
      Worst stems, vocals_and_instrumental;
      for (int64_t i = 0; i < 2 * (int64_t)FRAMES; i++) {
        double sum = 0.0;
        for (int s = 0; s < N_STEMS; s++) sum += memory.data[s][i];
        stems.see(sum, x[i], i);
        vocals_and_instrumental.see(
            (double)memory.data[OUT_VOCALS][i] + memory.data[OUT_INSTRUMENTAL][i], x[i], i);
      }
      EXPECT_LE(stems.error, 1e-5) << "at float " << stems.at << " of " << 2 * FRAMES;
      EXPECT_LE(vocals_and_instrumental.error, 1e-5)
          << "at float " << vocals_and_instrumental.at << " of " << 2 * FRAMES;
      memory_stems_free(&memory);
    }
  ombrelt_cleanup();
}

}  // namespace
