// Progress that follows the work: for each family, from a file and from
// memory, the reports never fall, start at nothing, rise in steps of about
// the same size (counted in reports, not seconds: a stage that reports
// nothing while it works, or a jump over the unread rest of the input, shows
// as one step far above the average), and say 1.0 once, last, when every
// stem file has its final name.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::media;
using testing_support::TempDir;

// No step may exceed this many times the average step (1 / reports).
constexpr double MOST_STEPS = 3.0;

const char *const OUTPUT_NAMES[] = {"vocals", "other", "bass", "drums", "instrumental"};

struct Case {
  const char *name;
  std::string set;
  bool from_file;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Reduced sets of the families: real networks of a small size, one model
// chunk a call for umx (about 18 segments over the input), one-second
// windows for htdemucs (about 40, and as many reports of its first pass);
// fixed gains in scnet's network of short chunks.
const Case CASES[] = {
    {"umx_file", std::string(OMBRELT_UMX_MODELS) + "/one_block", true},
    {"umx_memory", std::string(OMBRELT_UMX_MODELS) + "/one_block", false},
    {"htdemucs_file", testing_support::models("htdemucs-reduced"), true},
    {"htdemucs_memory", testing_support::models("htdemucs-reduced"), false},
    // Stand-in networks of chunks of 8192 samples every 2048 (about 650).
    {"scnet_file", testing_support::models("scnet-gains"), true},
    {"scnet_memory", testing_support::models("scnet-gains"), false},
};

const std::string SONG = media("mono_30s.mp3");
constexpr int64_t MEMORY_FRAMES = 30 * 48000;  // 30 s at 48 kHz, converted on the way

struct Reports {
  std::string out_dir;
  std::vector<double> fractions;
  bool files_in_place_at_one = false;

  static int report(double fraction, void *self) {
    auto *r = static_cast<Reports *>(self);
    r->fractions.push_back(fraction);
    if (fraction == 1.0) {
      r->files_in_place_at_one = true;
      for (const char *name : OUTPUT_NAMES)
        r->files_in_place_at_one &= file_exists(r->out_dir + "/song_" + name + ".wav");
    }
    return 0;
  }
};

class Progress : public testing::TestWithParam<Case> {};

TEST_P(Progress, RisesEvenlyAndEndsWithTheFiles) {
  const Case &c = GetParam();
  ombrelt_session_options so{};
  so.model_dir = c.set.c_str();
  char error[512];
  session_testing::Session s(ombrelt_session_open(&so, error, sizeof error));
  ASSERT_TRUE(s) << error;
  TempDir tmp;
  Reports r;
  r.out_dir = tmp.path();

  std::vector<float> samples;
  ombrelt_input in{};
  if (c.from_file) {
    in.path = SONG.c_str();
  } else {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    samples.resize(2 * MEMORY_FRAMES);
    for (float &v : samples) v = noise(rng);
    in.samples = samples.data();
    in.frames = MEMORY_FRAMES;
    in.channels = 2;
    in.sample_rate = 48000;
  }
  ombrelt_separate_options o{};
  o.out_dir = r.out_dir.c_str();
  o.base_name = "song";
  o.progress = Reports::report;
  o.progress_user_data = &r;
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());

  const std::vector<double> &f = r.fractions;
  ASSERT_GE(f.size(), 10u) << "too few reports to judge their spread";
  const double most = MOST_STEPS / (double)f.size();
  EXPECT_LE(f.front(), most / MOST_STEPS) << "the first report is not near the start";
  EXPECT_EQ(f.back(), 1.0);
  EXPECT_TRUE(r.files_in_place_at_one) << "1.0 came before the files had their names";
  for (std::size_t i = 1; i < f.size(); i++) {
    SCOPED_TRACE("report " + std::to_string(i) + " of " + std::to_string(f.size()));
    EXPECT_GE(f[i], f[i - 1]);
    EXPECT_LE(f[i] - f[i - 1], most) << f[i - 1] << " -> " << f[i];
    if (i + 1 < f.size()) {
      EXPECT_LT(f[i], 1.0);
    }
  }
}

// The htdemucs family's first pass reports as it reads, and a cancel then,
// by the callback's answer or by ombrelt_session_cancel, stops the call
// before any segment has run, leaving nothing behind.
TEST(ProgressOfTheFirstPass, CancelsThere) {
  for (bool by_answer : {true, false}) {
    SCOPED_TRACE(by_answer ? "the callback's answer" : "ombrelt_session_cancel");
    auto s = session_testing::open_session("htdemucs-reduced");
    ASSERT_TRUE(s);
    TempDir tmp;
    struct Cancel {
      ombrelt_session *session;
      bool by_answer;
      std::vector<double> fractions;
      static int report(double fraction, void *self) {
        auto *c = static_cast<Cancel *>(self);
        c->fractions.push_back(fraction);
        if (c->fractions.size() < 3) return 0;
        if (c->by_answer) return 1;
        ombrelt_session_cancel(c->session);
        return 0;
      }
    } cancel{s.get(), by_answer, {}};
    ombrelt_input in{};
    in.path = SONG.c_str();
    ombrelt_separate_options o{};
    const std::string out = tmp / "out";
    o.out_dir = out.c_str();
    o.progress = Cancel::report;
    o.progress_user_data = &cancel;
    const char *json = nullptr;
    EXPECT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_CANCELLED);
    EXPECT_STREQ(ombrelt_session_last_error(s.get()), "cancelled");
    ASSERT_EQ(cancel.fractions.size(), 3u);
    // The pass is a small share of the work: no segment had run.
    EXPECT_LT(cancel.fractions.back(), 0.01);
    EXPECT_FALSE(file_exists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Progress, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
