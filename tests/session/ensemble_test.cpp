// Several sets on one handle ("a+b", "a:2+b:1"): each output the weighted
// mean of what the sets that make it give alone, in memory and in files, on
// sets of different families that order and name their stems differently.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::input_of;
using session_testing::Models;
using session_testing::open_models;
using session_testing::separate_to_list;
using session_testing::Separated;
using session_testing::Session;
using testing_support::models;
using testing_support::TempDir;

// Small enough that no output of these sets reaches full scale (stem_gains'
// instrumental is nine times the input).
std::vector<float> track(int64_t frames) { return session_testing::random_track(frames, 0.02f, 0.07f, 3); }

// Opens a session on a models handle that is already open. On failure the test continues with an
// empty Session and reports the text written into error.
Session open_on(ombrelt_models *m) {
  char error[256];
  Session s(ombrelt_session_open_on(m, error, sizeof error));
  EXPECT_TRUE(s) << error;
  return s;
}

// A weight of 0 leaves the ":weight" suffix out of the spec, and the expected mean then counts
// that set with weight 1.
struct Part {
  const char *set;
  double weight;  // 0: none given
};

// Joins the parts with "+". For example {stem_gains,2},{htdemucs-scaled,1} gives "<gains
// dir>:2.000000+<scaled dir>:1.000000", because std::to_string of a double prints six decimals.
std::string spec_of(const std::vector<Part> &parts) {
  std::string spec;
  for (const Part &p : parts) {
    if (!spec.empty()) spec += "+";
    spec += models(p.set);
    if (p.weight > 0) spec += ":" + std::to_string(p.weight);
  }
  return spec;
}

struct MeanCase {
  const char *name;
  std::vector<Part> parts;
  // The names are compared in order against what the ensemble reports.
  std::vector<std::string> outputs;  // of the ensemble, in order
};

class EnsembleSession : public ::testing::TestWithParam<MeanCase> {};

// Lets gtest print a case by its name and not as raw bytes.
void PrintTo(const MeanCase &c, std::ostream *os) { *os << c.name; }

TEST_P(EnsembleSession, EachOutputIsTheWeightedMeanOfTheSetsAloneInMemoryAndInFiles) {
  const MeanCase &c = GetParam();
  const std::vector<float> x = track(30000);
  const ombrelt_input in = input_of(x);

  // Each set alone, and what its outputs weigh.
  std::map<std::string, std::vector<double>> sum;
  std::map<std::string, double> weight;
  for (const Part &p : c.parts) {
    Models alone = open_models(models(p.set));
    ASSERT_TRUE(alone);
    Session s = open_on(alone.get());
    const Separated got = separate_to_list(s.get(), in);
    const double w = p.weight > 0 ? p.weight : 1.0;
    for (const auto &[name, data] : got.data) {
      std::vector<double> &total = sum[name];
      // Every set gives the same number of samples, so after the first set this resize changes
      // nothing.
      total.resize(data.size());
      for (size_t i = 0; i < data.size(); i++) total[i] += w * data[i];
      weight[name] += w;
    }
  }

  Models together = open_models(spec_of(c.parts));
  ASSERT_TRUE(together);
  Session s = open_on(together.get());
  const Separated mean = separate_to_list(s.get(), in);
  ASSERT_EQ(mean.names, c.outputs);
  for (const std::string &name : c.outputs) {
    const std::vector<float> &got = mean.data.at(name);
    ASSERT_EQ(got.size(), x.size()) << name;
    for (size_t i = 0; i < got.size(); i++) {
      const double expected = sum[name][i] / weight[name];
      // The tolerance is relative: 1e-6 of the expected value's magnitude, with a floor of 1e-6
      // near zero.
      ASSERT_NEAR(got[i], expected, 1e-6 * (1.0 + std::fabs(expected))) << name << " at " << i;
    }
  }

  // The same into files, one per output under its name.
  TempDir tmp;
  const std::string song = tmp / "song.wav";
  // The same samples are written as a float WAV, so the file route separates exactly the input the
  // memory route did.
  testing_support::write_float_wav(song, x, 2, 44100);
  ombrelt_input file{};
  file.path = song.c_str();
  ombrelt_separate_options o{};
  const std::string out = tmp / "out";
  o.out_dir = out.c_str();
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_session_separate(s.get(), &file, &o, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());
  for (const std::string &name : c.outputs) {
    // The default file format is read back as 16-bit WAV. The tolerance of 1.01 / 32767 allows a
    // little more than one quantization step for rounding.
    const testing_support::Wav16 wav = testing_support::read_wav16(out + "/song_" + name + ".wav");
    ASSERT_EQ(wav.samples.size(), x.size()) << name;
    for (size_t i = 0; i < x.size(); i++)
      ASSERT_NEAR(wav.samples[i] / 32767.0, sum[name][i] / weight[name], 1.01 / 32767) << name << " at " << i;
  }
}

// The order in which the umx-family sets give their outputs.
const std::vector<std::string> CLASSIC = {"vocals", "other", "bass", "drums", "instrumental"};

INSTANTIATE_TEST_SUITE_P(
    Sets, EnsembleSession,
    ::testing::Values(
        MeanCase{"two_umx_sets", {{"identity", 0}, {"stem_gains", 0}}, CLASSIC},
        MeanCase{"weighted_across_families",
                 {{"stem_gains", 2}, {"htdemucs-scaled", 1}},
                 CLASSIC},
        // Guitar and piano come from the six-source set alone; the stems in
        // the order the sets first name them.
        MeanCase{"stems_one_set_has",
                 {{"htdemucs-gains-6s", 0}, {"stem_gains", 3}},
                 {"drums", "bass", "other", "vocals", "guitar", "piano", "instrumental"}}),
    [](const ::testing::TestParamInfo<MeanCase> &info) { return std::string(info.param.name); });

TEST(EnsembleModels, DescribesTheSetsAndWhatTheyMakeTogether) {
  const std::string six = models("htdemucs-gains-6s"), umx = models("missing_bass");
  // The six-source set is weighted 2 and missing_bass is left unweighted, which the description
  // reports as 1.0. bass still appears among the ensemble's stems because the six-source set gives
  // it.
  Models m = open_models(six + ":2+" + umx);
  ASSERT_TRUE(m);
  const std::string expected =
      "{\"family\":\"ensemble\",\"sets\":["
      "{\"dir\":\"" + six + "\",\"family\":\"htdemucs\",\"weight\":2.0,"
      "\"stems\":[\"drums\",\"bass\",\"other\",\"vocals\",\"guitar\",\"piano\"]},"
      "{\"dir\":\"" + umx + "\",\"family\":\"umx\",\"weight\":1.0,"
      "\"stems\":[\"vocals\",\"other\",\"drums\"]}],"
      "\"stems\":[\"drums\",\"bass\",\"other\",\"vocals\",\"guitar\",\"piano\"],"
      "\"outputs\":[\"drums\",\"bass\",\"other\",\"vocals\",\"guitar\",\"piano\",\"instrumental\"],"
      "\"modes\":[],\"sample_rate\":44100,\"channels\":2}";
  EXPECT_EQ(std::string(ombrelt_models_describe(m.get())), expected);
}

TEST(EnsembleModels, RefusesWhatCannotBeCombined) {
  const std::string umx = models("identity"), htd = models("htdemucs-scaled");
  struct Case {
    const char *name;
    std::string models;
    bool wiener;  // asked of a separation on the handle
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an empty part", umx + "++" + htd, false, "empty set name in '" + umx + "++" + htd + "'"},
      {"a bad weight", umx + ":0+" + htd, false,
       "bad weight '0' of set '" + umx + "' in '" + umx + ":0+" + htd +
           "': a weight is a positive number"},
      {"a set that is not there", umx + "+" + umx + "-nowhere", false,
       "model folder " + umx + "-nowhere does not exist"},
      {"a mode one set does not take", umx + "+" + htd, true,
       "htdemucs models do not support wiener"},
  };
  // The first three cases fail when the handle is opened. The wiener case opens and fails only at
  // separation, because the htdemucs set refuses a mode that the umx set accepts.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is large enough for messages that repeat a full models spec of two directory
    // paths.
    char error[2048] = "";
    Models m(ombrelt_models_open(c.models.c_str(), nullptr, error, sizeof error));
    if (!c.wiener) {
      EXPECT_FALSE(m);
      EXPECT_EQ(std::string(error), c.message);
      continue;
    }
    ASSERT_TRUE(m) << error;
    Session s = open_on(m.get());
    const std::vector<float> x = track(5000);
    const ombrelt_input in = input_of(x);
    ombrelt_separate_options o{};
    o.wiener = 1;
    ombrelt_stem_list *list = nullptr;
    EXPECT_EQ(ombrelt_session_separate_to_list(s.get(), &in, &o, &list, nullptr),
              OMBRELT_SESSION_ERROR);
    // The stem list stays null when the separation is refused.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(std::string(ombrelt_session_last_error(s.get())), c.message);
  }
}

}  // namespace
