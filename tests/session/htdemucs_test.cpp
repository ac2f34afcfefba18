// Separations on htdemucs sets whose networks are fixed linear maps of the
// window (tests/families/htdemucs/make_stand_in_sets.py), so that every stem
// is known: the waveform branch scaled per source, at the track's level.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::channel_mean;
using session_testing::expect_scaled;
using session_testing::open_session;
using session_testing::output;
using session_testing::Stems;

// Indices into ombrelt_stems::data, in the order of the output bits.
enum { VOCALS, OTHER, BASS, DRUMS, INSTRUMENTAL };

constexpr int64_t SEGMENT = 8192;
constexpr int64_t STRIDE = 6144;

// Stereo noise around a mean of 0.2, so that taking the level out and
// putting it back shows.
std::vector<float> track(int64_t frames) {
  std::mt19937 rng((unsigned)frames);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(2 * frames);
  for (float &v : x) v = 0.2f + dist(rng);
  return x;
}

Stems separate(ombrelt_session *s, const std::vector<float> &x, unsigned outputs = 0) {
  ombrelt_input in{};
  in.samples = x.data();
  in.frames = (int64_t)x.size() / 2;
  in.channels = 2;
  in.sample_rate = 44100;
  ombrelt_separate_options o{};
  o.outputs = outputs;
  ombrelt_stems *stems = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_memory(s, &in, &o, &stems, nullptr), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s);
  return Stems(stems);
}

// Lengths of one short window, one exact window, a window and a sample, and
// several windows with a short last one.
const int64_t LENGTHS[] = {4410,       SEGMENT - 1,      SEGMENT, SEGMENT + 1,
                           STRIDE + 1, 3 * STRIDE + 100, 30000};

TEST(HtdemucsSession, EachStemIsItsSourcesShareOfEveryWindow) {
  auto s = open_session("htdemucs-wave");
  ASSERT_TRUE(s);
  for (int64_t frames : LENGTHS) {
    SCOPED_TRACE(frames);
    const std::vector<float> x = track(frames);
    const double mean = channel_mean(x);
    Stems stems = separate(s.get(), x);
    ASSERT_TRUE(stems);
    ASSERT_EQ(stems->frames, frames);
    // A source's factor f on the scaled window gives f * x + (1 - f) * mean.
    expect_scaled(output(*stems, DRUMS), x, 1.0, 0.0, "drums");
    expect_scaled(output(*stems, BASS), x, 0.5, 0.5 * mean, "bass");
    expect_scaled(output(*stems, OTHER), x, 0.25, 0.75 * mean, "other");
    expect_scaled(output(*stems, VOCALS), x, 0.0, mean, "vocals");
    expect_scaled(output(*stems, INSTRUMENTAL), x, 1.75, 1.25 * mean, "instrumental");
  }
}

TEST(HtdemucsSession, ABagWeighsItsMembersPerSource) {
  auto s = open_session("htdemucs-bag");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(3 * STRIDE + 100);
  const double mean = channel_mean(x);
  Stems stems = separate(s.get(), x);
  ASSERT_TRUE(stems);
  // Vocals: (1 * x + 1 * 3x) / 2 of the first and second members; the rest
  // from the first alone.
  expect_scaled(output(*stems, VOCALS), x, 2.0, -mean, "vocals");
  expect_scaled(output(*stems, DRUMS), x, 1.0, 0.0, "drums");
  // Without vocals asked for, the second member does not count.
  Stems some = separate(s.get(), x, OMBRELT_OUTPUT_BASS);
  ASSERT_TRUE(some);
  expect_scaled(output(*some, BASS), x, 1.0, 0.0, "bass");
  EXPECT_TRUE(output(*some, VOCALS).empty());
}

TEST(HtdemucsSession, RefusesTheModesOfTheSpectrogramMasks) {
  auto s = open_session("htdemucs-wave");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(SEGMENT);
  struct ModeCase {
    int sum_to_mix, wiener;
    const char *error;
  };
  const ModeCase cases[] = {
      {1, 0, "htdemucs models do not support sum_to_mix"},
      {0, 1, "htdemucs models do not support wiener"},
  };
  for (const ModeCase &c : cases) {
    ombrelt_input in{};
    in.samples = x.data();
    in.frames = SEGMENT;
    in.channels = 2;
    in.sample_rate = 44100;
    ombrelt_separate_options o{};
    o.sum_to_mix = c.sum_to_mix;
    o.wiener = c.wiener;
    ombrelt_stems *stems = nullptr;
    EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
              OMBRELT_SESSION_ERROR);
    EXPECT_STREQ(ombrelt_session_last_error(s.get()), c.error);
    EXPECT_EQ(stems, nullptr);
  }
}

TEST(HtdemucsSession, OpeningASetWhoseGraphIsNotConvertedSaysWhy) {
  ombrelt_session_options options{};
  const std::string dir = testing_support::models("htdemucs-misnamed");
  options.model_dir = dir.c_str();
  char error[512];
  ombrelt_session *s = ombrelt_session_open(&options, error, sizeof error);
  EXPECT_EQ(s, nullptr);
  ombrelt_session_close(s);
  EXPECT_EQ(std::string(error), dir + "/misnamed.onnx: has no output \"wave_out\"");
}

TEST(HtdemucsSession, TheQueryDescribesASetAndPassesOnWhatIsWrongWithOne) {
  char json[512] = "untouched";
  char error[512] = "untouched";
  const std::string bag = testing_support::models("htdemucs-bag");
  ASSERT_EQ(ombrelt_session_models(bag.c_str(), json, sizeof json, error, sizeof error),
            OMBRELT_SESSION_OK)
      << error;
  EXPECT_STREQ(json, R"({"family":"htdemucs","stems":["drums","bass","other","vocals"],)"
                     R"("outputs":["drums","bass","other","vocals","instrumental"],)"
                     R"("modes":[],"sample_rate":44100,"channels":2})");

  // A later manifest version: refused alike by the query and by open.
  testing_support::TempDir dir;
  std::ofstream(dir / "manifest.json")
      << R"({"family": "htdemucs", "version": 2, "samplerate": 44100, "segment": 8192})";
  const std::string expected =
      "model folder " + dir.path() + ": manifest.json: version 2 is not supported (1 is)";
  EXPECT_EQ(ombrelt_session_models(dir.path().c_str(), json, sizeof json, error, sizeof error),
            OMBRELT_SESSION_ERROR);
  EXPECT_EQ(std::string(error), expected);
  ombrelt_session_options options{};
  options.model_dir = dir.path().c_str();
  ombrelt_session *s = ombrelt_session_open(&options, error, sizeof error);
  EXPECT_EQ(s, nullptr);
  ombrelt_session_close(s);
  EXPECT_EQ(std::string(error), expected);
}

}  // namespace
