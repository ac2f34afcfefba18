// Outputs by name on sets that name their own stems: a stand-in htdemucs
// set of six sources with a known gain each (htdemucs-gains-6s, see
// tests/families/htdemucs/make_stand_in_sets.py) and one of two sources
// (htdemucs-pair), and the classic bits as a shorthand for the names.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::channel_mean;
using session_testing::entries;
using session_testing::expect_scaled;
using session_testing::input_of;
using session_testing::open_session;
using session_testing::random_track;
using session_testing::separate_to_list;
using session_testing::Separated;

// The six sources in the set's order, then the instrumental; tests compare output name lists
// against this order exactly.
const std::vector<std::string> SIX_OUTPUTS = {"drums",  "bass",  "other",       "vocals",
                                              "guitar", "piano", "instrumental"};
// Each source's gain on the window at the track's level: f * x + (1 - f) * mean.
const std::map<std::string, double> SIX_GAINS = {{"drums", 0.5},   {"bass", 0.25},
                                                 {"other", 0.125}, {"vocals", 2.0},
                                                 {"guitar", -0.5}, {"piano", 1.5}};

std::vector<float> track(int64_t frames) { return random_track(frames, 0.1f, 0.4f, 7); }

// Every output asked by bits (0: the session's choice), from samples x.
Separated to_list(ombrelt_session *s, const std::vector<float> &x, unsigned bits = 0) {
  // Bits of 0 leave the choice to whatever ombrelt_session_set_stems last set; nonzero bits beside
  // a set list of names are refused.
  ombrelt_separate_options o{};
  o.outputs = bits;
  return separate_to_list(s, input_of(x), &o);
}

// The query reads the folder without a session; outputs are the set's stems with "instrumental"
// appended, and the JSON is compared as an exact string, so key order and spacing matter.
TEST(StemNames, TheQueryListsTheSetsStemsAndOutputsInItsOrder) {
  const struct {
    const char *set, *json;
  } cases[] = {
      {"htdemucs-gains-6s",
       R"({"family":"htdemucs","stems":["drums","bass","other","vocals","guitar","piano"],)"
       R"("outputs":["drums","bass","other","vocals","guitar","piano","instrumental"],)"
       R"("modes":[],"sample_rate":44100,"channels":2})"},
      {"htdemucs-pair",
       R"({"family":"htdemucs","stems":["vocals","accompaniment"],)"
       R"("outputs":["vocals","accompaniment","instrumental"],)"
       R"("modes":[],"sample_rate":44100,"channels":2})"},
  };
  for (const auto &c : cases) {
    char json[512], error[512];
    ASSERT_EQ(ombrelt_session_models(testing_support::models(c.set).c_str(), json, sizeof json,
                                     error, sizeof error),
              OMBRELT_SESSION_OK)
        << error;
    EXPECT_STREQ(json, c.json);
  }
}

TEST(StemNames, EveryOutputIsItsOwnSourceAndTheInstrumentalSumsAllButVocals) {
  auto s = open_session("htdemucs-gains-6s");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(20000);
  // The input's mean sets each gain's offset, (1 - f) * mean.
  const double mean = channel_mean(x);
  const Separated got = to_list(s.get(), x);
  ASSERT_EQ(got.names, SIX_OUTPUTS);
  // For example guitar at -0.5 must come out as -0.5 * x + 1.5 * mean.
  for (const auto &[name, gain] : SIX_GAINS)
    expect_scaled(got.data.at(name), x, gain, (1.0 - gain) * mean, name.c_str());
  // The five non-vocal stems as written, summed.
  const std::vector<float> &mix = got.data.at("instrumental");
  // Compared float by float; the ASSERT stops at the first mismatch, and 1e-5 allows for rounding
  // in summing five outputs.
  for (size_t i = 0; i < mix.size(); i++) {
    double sum = 0.0;
    for (const char *stem : {"drums", "bass", "other", "guitar", "piano"})
      sum += got.data.at(stem)[i];
    ASSERT_NEAR(mix[i], sum, 1e-5) << "at float " << i;
  }
}

// Names are trimmed around commas, and whatever their order the outputs come in the set's order;
// "all", null and "" each mean every output.
TEST(StemNames, OutputsAreAskedForByNameOrByTheClassicBits) {
  auto s = open_session("htdemucs-gains-6s");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(9000);
  const double mean = channel_mean(x);
  const struct {
    const char *names;  // for ombrelt_session_set_stems
    unsigned bits;
    std::vector<std::string> outputs;  // in the set's order
  } cases[] = {
      {"guitar", 0, {"guitar"}},
      {" piano , vocals", 0, {"vocals", "piano"}},
      {"instrumental,drums", 0, {"drums", "instrumental"}},
      {"all", 0, SIX_OUTPUTS},
      {nullptr, 0, SIX_OUTPUTS},
      {"", 0, SIX_OUTPUTS},
      // Each bit is the output of its classic name, wherever the set has it.
      {nullptr, OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_BASS, {"bass", "vocals"}},
      {nullptr, OMBRELT_OUTPUT_INSTRUMENTAL, {"instrumental"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.names ? c.names : "(null)") + " " + std::to_string(c.bits));
    // Set before every case; null clears the names, so the bit cases that follow are not refused
    // for mixing names and bits.
    ASSERT_EQ(ombrelt_session_set_stems(s.get(), c.names), OMBRELT_SESSION_OK)
        << ombrelt_session_last_error(s.get());
    const Separated got = to_list(s.get(), x, c.bits);
    EXPECT_EQ(got.names, c.outputs);
    // Vocals keeps its gain whenever asked: 2 * x + (1 - 2) * mean, hence the offset -mean.
    if (got.data.count("vocals")) expect_scaled(got.data.at("vocals"), x, 2.0, -mean, "vocals");
  }
}

// Each output is written as <base_name>_<output>.wav in out_dir, and the returned JSON lists the
// paths in the set's order before duration_s.
TEST(StemNames, FilesAreNamedByTheirOutputsAndReportedInTheSetsOrder) {
  auto s = open_session("htdemucs-gains-6s");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(9000);
  const ombrelt_input in = input_of(x);
  const struct {
    const char *names;
    std::vector<std::string> outputs;
  } cases[] = {
      {"piano,guitar,vocals", {"vocals", "guitar", "piano"}},
      {nullptr, SIX_OUTPUTS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.names ? c.names : "(null)");
    testing_support::TempDir dir;
    ASSERT_EQ(ombrelt_session_set_stems(s.get(), c.names), OMBRELT_SESSION_OK);
    ombrelt_separate_options o{};
    o.out_dir = dir.path().c_str();
    o.base_name = "song";
    const char *json = nullptr;
    ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
        << ombrelt_session_last_error(s.get());
    std::set<std::string> files;
    std::string members;
    for (const std::string &name : c.outputs) {
      files.insert("song_" + name + ".wav");
      // Builds the JSON members expected before "duration_s", each ending in a comma.
      members += "\"" + name + "\":\"" + dir.path() + "/song_" + name + ".wav\",";
    }
    EXPECT_EQ(entries(dir.path()), files);
    // rfind at position 0 is a starts-with test: only the members' order and paths are checked,
    // not the duration.
    EXPECT_EQ(std::string(json).rfind("{" + members + "\"duration_s\":", 0), 0u) << json;
  }
}

TEST(StemNames, ATwoStemSetMixesItsOtherStemAndLacksTheClassicOnes) {
  auto s = open_session("htdemucs-pair");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(9000);
  const double mean = channel_mean(x);
  const Separated got = to_list(s.get(), x);
  ASSERT_EQ(got.names, (std::vector<std::string>{"vocals", "accompaniment", "instrumental"}));
  // The instrumental is the set's one non-vocal stem, scaled with f = 0.75, hence the offset (1 -
  // 0.75) * mean.
  expect_scaled(got.data.at("instrumental"), x, 0.75, 0.25 * mean, "instrumental");

  const ombrelt_input in = input_of(x);
  ombrelt_separate_options o{};
  // The bass bit names a stem this set lacks, so the whole separation is refused rather than
  // returning vocals alone.
  o.outputs = OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_BASS;
  ombrelt_stem_list *list = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_list(s.get(), &in, &o, &list, nullptr),
            OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "the set has no stem 'bass'");
  EXPECT_EQ(list, nullptr);
}

// ombrelt_stems has a fixed slot per classic output: vocals at 0 and instrumental at 4.
TEST(StemNames, SeparationsIntoOmbreltStemsTakeTheClassicNamesOnly) {
  auto s = open_session("htdemucs-gains-6s");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(9000);
  const double mean = channel_mean(x);
  const ombrelt_input in = input_of(x);
  const struct {
    const char *names;
    const char *error;  // null: succeeds, with vocals and instrumental in their classic places
  } cases[] = {
      {nullptr, "stem 'guitar' has no place in ombrelt_stems; use ombrelt_session_separate_to_list"},
      {"vocals,piano",
       "stem 'piano' has no place in ombrelt_stems; use ombrelt_session_separate_to_list"},
      {"instrumental,vocals", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.names ? c.names : "(null)");
    ASSERT_EQ(ombrelt_session_set_stems(s.get(), c.names), OMBRELT_SESSION_OK);
    ombrelt_stems *raw = nullptr;
    // Null options leave the outputs to the session's names; wrapping raw in Stems frees it on
    // every path.
    const int rc = ombrelt_session_separate_to_memory(s.get(), &in, nullptr, &raw, nullptr);
    session_testing::Stems stems(raw);
    if (c.error) {
      EXPECT_EQ(rc, OMBRELT_SESSION_ERROR);
      EXPECT_STREQ(ombrelt_session_last_error(s.get()), c.error);
      EXPECT_EQ(raw, nullptr);
      continue;
    }
    ASSERT_EQ(rc, OMBRELT_SESSION_OK) << ombrelt_session_last_error(s.get());
    expect_scaled(session_testing::output(*stems, 0), x, 2.0, -mean, "vocals");
    // Summing the five non-vocal gains: 0.5 + 0.25 + 0.125 - 0.5 + 1.5 = 1.875, and their offsets
    // 0.5 + 0.75 + 0.875 + 1.5 - 0.5 = 3.125.
    expect_scaled(session_testing::output(*stems, 4), x, 1.875, 3.125 * mean, "instrumental");
    // Slots 1 to 3 were not asked for, so they stay null.
    for (int k : {1, 2, 3}) EXPECT_EQ(stems->data[k], nullptr) << k;
  }
}

// A refused ombrelt_session_set_stems must leave the earlier setting in force, naming every output
// the set offers in its message.
TEST(StemNames, RefusesWhatItCannotSetOrCombine) {
  auto s = open_session("htdemucs-gains-6s");
  ASSERT_TRUE(s);
  ASSERT_EQ(ombrelt_session_set_stems(s.get(), "guitar"), OMBRELT_SESSION_OK);
  const struct {
    const char *names;
    const char *error;
  } cases[] = {
      {"vocals,banjo",
       "unknown stem 'banjo'; the set has drums, bass, other, vocals, guitar, piano or "
       "instrumental"},
      {"vocals,", "unknown stem ''; the set has drums, bass, other, vocals, guitar, piano or "
                  "instrumental"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ombrelt_session_set_stems(s.get(), c.names), OMBRELT_SESSION_ERROR);
    EXPECT_STREQ(ombrelt_session_last_error(s.get()), c.error);
  }
  // The setting is as it was: guitar alone, and the bits not beside it.
  const std::vector<float> x = track(9000);
  EXPECT_EQ(to_list(s.get(), x).names, std::vector<std::string>{"guitar"});
  const ombrelt_input in = input_of(x);
  ombrelt_separate_options o{};
  o.outputs = OMBRELT_OUTPUT_VOCALS;
  ombrelt_stem_list *list = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_list(s.get(), &in, &o, &list, nullptr),
            OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "set outputs by bits or by names, not both");
  // A null list_out is refused even with valid input.
  EXPECT_EQ(ombrelt_session_separate_to_list(s.get(), &in, nullptr, nullptr, nullptr),
            OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "list_out is null");

  // A session opened without models has no stems to name, so every name is refused.
  ombrelt_session *bare = ombrelt_session_open(nullptr, nullptr, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(ombrelt_session_set_stems(bare, "vocals"), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(bare), "session has no models");
  ombrelt_session_close(bare);
  // A null session only returns the error code; there is no session to hold a last error.
  EXPECT_EQ(ombrelt_session_set_stems(nullptr, "vocals"), OMBRELT_SESSION_ERROR);
}

// On the classic set, the names ask for what the bits of the same names do,
// sample for sample.
TEST(StemNames, OnAUmxSetTheNamesAreTheBits) {
  auto s = open_session("identity");
  ASSERT_TRUE(s);
  const std::vector<float> x = track(30000);
  // The classic bits read first, then the same outputs by name, on one session and track, so the
  // two results must match sample for sample.
  const Separated by_bits = to_list(s.get(), x, OMBRELT_OUTPUT_BASS | OMBRELT_OUTPUT_INSTRUMENTAL);
  ASSERT_EQ(ombrelt_session_set_stems(s.get(), "instrumental, bass"), OMBRELT_SESSION_OK);
  const Separated by_names = to_list(s.get(), x);
  ASSERT_EQ(by_names.names, (std::vector<std::string>{"bass", "instrumental"}));
  EXPECT_EQ(by_names.data, by_bits.data);
}

}  // namespace
