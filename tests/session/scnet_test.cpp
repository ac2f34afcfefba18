// Separations on scnet sets whose network is a fixed gain per source
// (tests/families/scnet/make_stand_in_sets.py), so that every stem is known:
// the input scaled per source at the track's level, through the transform and
// back, the chunks' fades and the mirrored ends of the track included.
#include <gtest/gtest.h>

#include <cmath>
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

// The stand-in sets' chunk; the track is mirrored at both ends from twice
// its border (three quarters of it) on.
constexpr int64_t CHUNK = 8192;
constexpr int64_t PADDED_FROM = 2 * (CHUNK - CHUNK / 4) + 1;

// Stereo noise around a mean of 0.2, so that taking the level out and
// putting it back shows; a ramp on the left, so that a sample from the wrong
// place shows too.
std::vector<float> track(int64_t frames) {
  std::mt19937 rng((unsigned)frames);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(2 * frames);
  for (int64_t i = 0; i < frames; i++) {
    x[2 * i] = 0.2f + dist(rng) + 0.3f * (float)i / (float)frames;
    x[2 * i + 1] = 0.2f + dist(rng);
  }
  return x;
}

Stems separate(ombrelt_session *s, const ombrelt_input &in, unsigned outputs = 0) {
  ombrelt_separate_options o{};
  o.outputs = outputs;
  ombrelt_stems *stems = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_memory(s, &in, &o, &stems, nullptr), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s);
  return Stems(stems);
}

// Each stem of the "gains" set: gain g gives g * x + (1 - g) * mean.
void expect_gains(const ombrelt_stems &stems, const std::vector<float> &x, double tolerance) {
  const double mean = channel_mean(x);
  expect_scaled(output(stems, DRUMS), x, 1.0, 0.0, "drums", tolerance);
  expect_scaled(output(stems, BASS), x, 0.5, 0.5 * mean, "bass", tolerance);
  expect_scaled(output(stems, OTHER), x, 0.25, 0.75 * mean, "other", tolerance);
  expect_scaled(output(stems, VOCALS), x, 0.0, mean, "vocals", tolerance);
  // The accompaniment: other + bass + drums.
  expect_scaled(output(stems, INSTRUMENTAL), x, 1.75, 1.25 * mean, "instrumental", tolerance);
}

// Lengths of a short track (under one chunk, not mirrored), one chunk, the
// last length that is not mirrored and the first that is, and long tracks of
// many chunks with a short last one.
const int64_t LENGTHS[] = {4410, CHUNK - 1, CHUNK, PADDED_FROM - 1, PADDED_FROM, 30011, 100003};

TEST(ScnetSession, EachStemIsItsSourcesGainOnTheTrack) {
  auto s = open_session("scnet-gains");
  ASSERT_TRUE(s);
  for (int64_t frames : LENGTHS) {
    SCOPED_TRACE(frames);
    const std::vector<float> x = track(frames);
    Stems stems = separate(s.get(), session_testing::input_of(x));
    ASSERT_TRUE(stems);
    ASSERT_EQ(stems->frames, frames);
    expect_gains(*stems, x, 2e-5);
  }
}

TEST(ScnetSession, EveryOverlapKeepsEverySampleAndRunsItsChunks) {
  auto s = open_session("scnet-gains");
  ASSERT_TRUE(s);
  testing_support::TempDir dir;
  const std::vector<float> x = track(30011);
  const ombrelt_input in = session_testing::input_of(x);
  // Chunks of 8192 over 30011 samples, mirrored by the border where it is
  // not 0: starts every step below 30011 + 2 * border.
  struct OverlapCase {
    int overlap;
    int chunks;
  };
  const OverlapCase cases[] = {{0, 21}, {1, 4}, {2, 10}, {3, 15}, {4, 21}};
  for (const OverlapCase &c : cases) {
    SCOPED_TRACE(c.overlap);
    ASSERT_EQ(ombrelt_session_set_overlap(s.get(), c.overlap), OMBRELT_SESSION_OK);
    for (int64_t frames : LENGTHS) {
      SCOPED_TRACE(frames);
      const std::vector<float> y = track(frames);
      Stems stems = separate(s.get(), session_testing::input_of(y));
      ASSERT_TRUE(stems);
      expect_gains(*stems, y, 2e-5);
    }
    ombrelt_separate_options o{};
    const std::string out = dir / "out";
    o.out_dir = out.c_str();
    o.base_name = "song";
    o.outputs = OMBRELT_OUTPUT_DRUMS;
    const char *json = nullptr;
    ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
        << ombrelt_session_last_error(s.get());
    EXPECT_NE(std::string(json).find("\"chunks\":" + std::to_string(c.chunks) + ","),
              std::string::npos)
        << json;
  }
}

TEST(ScnetSession, AShortSongReportsEachChunkAndCancelsBetweenThem) {
  auto s = open_session("scnet-gains");
  ASSERT_TRUE(s);
  // Under twice the border, so not mirrored: six chunks every 2048 samples
  // from its first sample.
  const std::vector<float> x = track(12000);
  const ombrelt_input in = session_testing::input_of(x);
  struct Reports {
    std::vector<double> fractions;
    std::size_t stop_at = 0;  // 0: never
    static int report(double fraction, void *self) {
      auto *r = static_cast<Reports *>(self);
      r->fractions.push_back(fraction);
      return r->stop_at != 0 && r->fractions.size() == r->stop_at;
    }
  };
  Reports all;
  ombrelt_separate_options o{};
  o.progress = Reports::report;
  o.progress_user_data = &all;
  ombrelt_stems *stems = nullptr;
  ASSERT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
            OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());
  ombrelt_session_free_stems(stems);
  // A report before each of the six chunks at least, then 1.0.
  std::vector<double> rising;
  for (double f : all.fractions)
    if (f < 1.0 && (rising.empty() || f > rising.back())) rising.push_back(f);
  EXPECT_GE(rising.size(), 6u);
  EXPECT_EQ(all.fractions.back(), 1.0);
  // Stopped at the report after the third chunk of the six.
  Reports stopped;
  stopped.stop_at = all.fractions.size() - 3;
  o.progress_user_data = &stopped;
  stems = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
            OMBRELT_SESSION_CANCELLED);
  EXPECT_EQ(stems, nullptr);
  EXPECT_LT(stopped.fractions.back(), 1.0);
}

TEST(ScnetSession, ReadsAFileTwiceAndWritesFiles) {
  auto s = open_session("scnet-gains", 2);
  ASSERT_TRUE(s);
  testing_support::TempDir dir;
  const std::vector<float> x = track(30011);
  const std::string input = dir / "in.wav";
  testing_support::write_float_wav(input, x, 2, 44100);
  ombrelt_input in{};
  in.path = input.c_str();
  Stems stems = separate(s.get(), in);
  ASSERT_TRUE(stems);
  expect_gains(*stems, x, 2e-5);
  // The same into 16-bit files, to the nearest step.
  ombrelt_separate_options o{};
  const std::string out = dir / "out";
  o.out_dir = out.c_str();
  o.outputs = OMBRELT_OUTPUT_BASS;
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());
  const testing_support::Wav16 bass = testing_support::read_wav16(out + "/in_bass.wav");
  ASSERT_EQ(bass.samples.size(), x.size());
  std::vector<float> got(x.size());
  for (std::size_t i = 0; i < x.size(); i++) got[i] = (float)bass.samples[i] / 32768.0f;
  expect_scaled(got, x, 0.5, 0.5 * channel_mean(x), "bass file", 1.0 / 32768 + 2e-5);
}

TEST(ScnetSession, TakesEachStemFromItsOwnSlot) {
  // Slots vocals, bass, drums, other with gains 2, 0.5, 1, 0.25.
  auto s = open_session("scnet-reordered");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(30011);
  const double mean = channel_mean(x);
  Stems stems = separate(s.get(), session_testing::input_of(x), OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_OTHER);
  ASSERT_TRUE(stems);
  expect_scaled(output(*stems, VOCALS), x, 2.0, -mean, "vocals");
  expect_scaled(output(*stems, OTHER), x, 0.25, 0.75 * mean, "other");
  EXPECT_TRUE(output(*stems, BASS).empty());
}

TEST(ScnetSession, ASilentOrConstantTrackGivesItsConstant) {
  auto s = open_session("scnet-gains");
  ASSERT_TRUE(s);
  for (float level : {0.0f, 0.25f}) {
    for (int64_t frames : {int64_t{4410}, int64_t{30011}}) {
      SCOPED_TRACE(testing::Message() << level << ", " << frames << " samples");
      const std::vector<float> x(2 * frames, level);
      Stems stems = separate(s.get(), session_testing::input_of(x), OMBRELT_OUTPUT_STEMS);
      ASSERT_TRUE(stems);
      for (int stem : {VOCALS, OTHER, BASS, DRUMS})
        for (float v : output(*stems, stem)) ASSERT_NEAR(v, level, 1e-6) << stem;
    }
  }
}

TEST(ScnetSession, WhatTheNetworkLeavesUnusableCountsAsSilenceBeforeTheLevel) {
  auto s = open_session("scnet-nan");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(30011);
  Stems stems = separate(s.get(), session_testing::input_of(x), OMBRELT_OUTPUT_BASS | OMBRELT_OUTPUT_DRUMS);
  ASSERT_TRUE(stems);
  expect_scaled(output(*stems, BASS), x, 0.0, channel_mean(x), "bass");
  expect_scaled(output(*stems, DRUMS), x, 1.0, 0.0, "drums");
}

TEST(ScnetSession, RefusesTheModesOfTheSpectrogramMasks) {
  auto s = open_session("scnet-gains");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(CHUNK);
  const ombrelt_input in = session_testing::input_of(x);
  for (int wiener : {0, 1}) {
    ombrelt_separate_options o{};
    o.sum_to_mix = !wiener;
    o.wiener = wiener;
    ombrelt_stems *stems = nullptr;
    EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
              OMBRELT_SESSION_ERROR);
    EXPECT_EQ(std::string(ombrelt_session_last_error(s.get())),
              std::string("scnet models do not support ") + (wiener ? "wiener" : "sum_to_mix"));
    EXPECT_EQ(stems, nullptr);
  }
}

TEST(ScnetSession, OpeningASetWhoseGraphIsNotConvertedSaysWhy) {
  ombrelt_session_options options{};
  const std::string dir = testing_support::models("scnet-misnamed");
  options.model_dir = dir.c_str();
  char error[512];
  ombrelt_session *s = ombrelt_session_open(&options, error, sizeof error);
  EXPECT_EQ(s, nullptr);
  ombrelt_session_close(s);
  EXPECT_EQ(std::string(error), dir + "/scnet.onnx: has no output \"stems\"");
  char json[256];
  ASSERT_EQ(ombrelt_session_models(testing_support::models("scnet-gains").c_str(), json,
                                   sizeof json, error, sizeof error),
            OMBRELT_SESSION_OK)
      << error;
  EXPECT_STREQ(json, R"({"family":"scnet","stems":["drums","bass","other","vocals"],)"
                     R"("outputs":["drums","bass","other","vocals","instrumental"],)"
                     R"("modes":["overlap"],"sample_rate":44100,"channels":2})");
}

}  // namespace
