/*
 * Tests ombrelt_separate with the identity models, with a fixture that initializes before and
 * cleans up after each test. The tests cover the refusal before init and how stems_json selects
 * which files are written or is refused. They also cover argument and input errors with their
 * exact messages, that an early failure leaves nothing on disk, that identity models reproduce the
 * input, and how out_dir and the file name are joined. Files are named "<input stem>_<member>.wav"
 * inside out_dir. The JSON lists the members in a fixed order, followed by duration_s, chunks and
 * elapsed_s.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ombrelt.h"
#include "support/json_view.h"
#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::json_keys;
using testing_support::json_member;
using testing_support::media;
using testing_support::models;
using testing_support::read_wav16;
using testing_support::TempDir;

// Given for any text that is not a well-formed JSON array: blanks only, an object, a bare string,
// a trailing comma, a trailing comment, or an invalid UTF-8 byte.
const char *const NOT_AN_ARRAY = "stems_json must be a JSON array, e.g. [\"vocals\",\"instrumental\"]";
// Given for a well-formed array that names no known stem, e.g. [] or the case-different "Vocals".
const char *const NO_STEMS = "no valid stems requested (use vocals/instrumental/other/bass/drums)";
const char *const NOT_READY = "not initialized — call ombrelt_init first";

// Lists only the direct entries of dir; std::filesystem::directory_iterator throws if dir does not
// exist.
std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// The second call has a valid input and a null json_out, yet still gets the init message, so
// initialization is checked first.
TEST(SeparateBeforeInit, IsRefusedWhateverTheArguments) {
  const char *json = "untouched";
  EXPECT_EQ(ombrelt_separate(nullptr, nullptr, nullptr, &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), NOT_READY);
  EXPECT_EQ(ombrelt_separate(media("stereo_44k_2s.wav").c_str(), "out", "[]", nullptr), -1);
  EXPECT_STREQ(ombrelt_last_error(), NOT_READY);
  EXPECT_STREQ(json, "untouched");
}

class Separate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << ombrelt_last_error();
  }
  void TearDown() override { ombrelt_cleanup(); }
};

struct StemListCase {
  const char *stems_json;
  std::vector<std::string> members;  // stem members in order; empty when refused
  const char *message;               // expected failure, or nullptr
};

TEST_F(Separate, StemListsSelectFilesOrAreRefused) {
  // Members always come in this order whatever the request order, e.g. ["drums","bass"] yields
  // bass then drums. A null or empty stems_json selects all five.
  const std::vector<std::string> all = {"vocals", "other", "bass", "drums", "instrumental"};
  // Asking for "instrumental" also writes other, bass and drums, and asking for those three also
  // writes instrumental. Non-string elements are skipped, and duplicates collapse into one.
  const std::vector<std::string> accompaniment = {"other", "bass", "drums", "instrumental"};
  const StemListCase cases[] = {
      {nullptr, all, nullptr},
      {"", all, nullptr},
      {"[\"vocals\", 5, null, [\"bass\"]]", {"vocals"}, nullptr},
      {"[\"instrumental\"]", accompaniment, nullptr},
      {"[\"other\",\"bass\",\"drums\"]", accompaniment, nullptr},
      {"[\"vocals\",\"vocals\"]", {"vocals"}, nullptr},
      {"[\"drums\",\"bass\"]", {"bass", "drums"}, nullptr},
      {"   ", {}, NOT_AN_ARRAY},
      {"{\"stems\":[\"vocals\"]}", {}, NOT_AN_ARRAY},
      {"\"vocals\"", {}, NOT_AN_ARRAY},
      {"[\"vocals\",]", {}, NOT_AN_ARRAY},
      {"[\"vocals\"] // all", {}, NOT_AN_ARRAY},
      {"[\"voc\xff\"]", {}, NOT_AN_ARRAY},
      {"[]", {}, NO_STEMS},
      {"[\"Vocals\"]", {}, NO_STEMS},
  };
  // 4410 samples is the shortest input accepted; stereo_4409 is refused in ArgumentsAreChecked.
  const std::string input = media("stereo_4410.wav");
  for (const StemListCase &c : cases) {
    SCOPED_TRACE(c.stems_json ? c.stems_json : "(null)");
    TempDir tmp;
    const std::string out = tmp / "out";
    const char *json = "untouched";
    int rc = ombrelt_separate(input.c_str(), out.c_str(), c.stems_json, &json);
    if (c.message) {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(ombrelt_last_error(), c.message);
      EXPECT_STREQ(json, "untouched");
      // A refused list creates no output directory.
      EXPECT_FALSE(file_exists(out));
      continue;
    }
    ASSERT_EQ(rc, 0) << ombrelt_last_error();
    EXPECT_STREQ(ombrelt_last_error(), "");
    std::vector<std::string> keys = c.members;
    for (const char *k : {"duration_s", "chunks", "elapsed_s"}) keys.push_back(k);
    EXPECT_EQ(json_keys(json), keys);
    std::set<std::string> expected_files;
    for (const std::string &m : c.members) {
      expected_files.insert("stereo_4410_" + m + ".wav");
      EXPECT_EQ(json_member(json, m).str, out + "/stereo_4410_" + m + ".wav");
    }
    // Exactly the selected files and nothing else, so no temporary files remain.
    EXPECT_EQ(files_in(out), expected_files);
  }
}

// The list is parsed before the input is opened, so a bad list wins over a missing file.
TEST_F(Separate, ABadListIsReportedBeforeAMissingInput) {
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_separate(media("no_such.wav").c_str(), "out", "{}", &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), NOT_AN_ARRAY);
}

TEST_F(Separate, ArgumentsAreChecked) {
  const std::string input = media("stereo_4410.wav");
  const std::string missing = media("no_such.wav");
  const std::string short_input = media("stereo_4409.wav");
  struct {
    const char *in, *out;
    bool null_out;
    std::string message;
  } cases[] = {
      {input.c_str(), "out", true, "json_out is null"},
      {nullptr, "out", false, "empty in_path or out_dir"},
      {"", "out", false, "empty in_path or out_dir"},
      {input.c_str(), nullptr, false, "empty in_path or out_dir"},
      {input.c_str(), "", false, "empty in_path or out_dir"},
      {missing.c_str(), "out", false, "cannot open " + missing},
      {short_input.c_str(), "out", false, "audio too short (4409 samples; at least 4410 are needed)"},
  };
  for (auto &c : cases) {
    const char *json = "untouched";
    // The stem list is valid, so each failure comes from the paths or from json_out.
    EXPECT_EQ(ombrelt_separate(c.in, c.out, "[\"vocals\"]", c.null_out ? nullptr : &json), -1);
    EXPECT_EQ(std::string(ombrelt_last_error()), c.message);
    EXPECT_STREQ(json, "untouched");
  }
}

// An input that fails before its first chunk could start, or that ends too
// short, leaves no trace: not even the output directory.
TEST_F(Separate, AnInputThatFailsEarlyLeavesNoTrace) {
  // Covers a missing file, one sample too short, a file with no audio stream and a file that is
  // not media.
  for (const char *name : {"no_such.wav", "stereo_4409.wav", "video_only.mp4", "not_media.txt"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::string out = tmp / "out";
    const char *json = "untouched";
    EXPECT_EQ(ombrelt_separate(media(name).c_str(), out.c_str(), nullptr, &json), -1);
    EXPECT_STRNE(ombrelt_last_error(), "");
    EXPECT_FALSE(file_exists(out));
    // tmp must be entirely empty, with no partial files either.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

TEST_F(Separate, IdentityModelsReturnTheInput) {
  TempDir tmp;
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_separate(media("stereo_44k_2s.wav").c_str(), tmp.path().c_str(),
                             "[\"vocals\"]", &json),
            0)
      << ombrelt_last_error();
  // Two seconds of input fit in one chunk, and the duration is reported exactly.
  EXPECT_EQ(json_member(json, "duration_s").num, 2.0);
  EXPECT_EQ(json_member(json, "chunks").num, 1);
  auto in = read_wav16(media("stereo_44k_2s.wav"));
  auto out = read_wav16(tmp / "stereo_44k_2s_vocals.wav");
  ASSERT_EQ(in.samples.size(), out.samples.size());
  for (size_t i = 0; i < in.samples.size(); i++)
    ASSERT_NEAR(out.samples[i], in.samples[i], 4) << i;
}

TEST_F(Separate, AnOutputDirectoryEndingInASlashGetsNoSecondOne) {
  TempDir tmp;
  const std::string out = tmp / "stems/";
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_separate(media("stereo_2s.flac").c_str(), out.c_str(), "[\"vocals\"]", &json),
            0)
      << ombrelt_last_error();
  // A trailing slash on out_dir is not doubled, and the call creates the missing "stems"
  // directory.
  EXPECT_EQ(json_member(json, "vocals").str, out + "stereo_2s_vocals.wav");
  EXPECT_TRUE(file_exists(out + "stereo_2s_vocals.wav"));
}

}  // namespace
