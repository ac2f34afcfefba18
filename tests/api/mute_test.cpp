/*
 * Tests ombrelt_mute through the public C API, with a fixture that initializes the engine with the
 * identity models, writes a quiet one-second stereo float WAV into a temporary directory and calls
 * ombrelt_cleanup after each test. The tests cover refusals (before init, bad modes, empty or null
 * arguments, an over-long directory), where out_path and the stem files land, and the JSON keys
 * and values returned. They also cover what is left on disk when only the final rename onto
 * out_path fails. A failing call must leave the caller's json pointer as it was and set an exact
 * ombrelt_last_error message; a successful one leaves that message empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ombrelt.h"
#include "support/dir_watch.h"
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

// The mode is matched exactly and case-sensitively: "vocals", "Vocal" and "instrumentals" all get
// this message.
const char *const BAD_MODE = "mode must be 'vocal' or 'instrumental'";

// Runs the test body inside dir, so relative output paths land there.
class InDirectory {
 public:
  // The old directory is saved before chdir so the destructor can return to it; if getcwd fails it
  // falls back to ".", which makes the later chdir a no-op. A failed chdir here is only an EXPECT
  // failure, so the test body still runs.
  explicit InDirectory(const std::string &dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The (void)! pair discards chdir's result without a warn_unused_result warning; a destructor
  // has no way to report the failure.
  ~InDirectory() { (void)!chdir(old_.c_str()); }

 private:
  std::string old_;
};

// The null input, output and mode still get the init message rather than "empty path or mode", so
// the init check comes before any argument check.
TEST(MuteBeforeInit, IsRefusedWhateverTheArguments) {
  const char *json = "untouched";
  EXPECT_EQ(ombrelt_mute(nullptr, nullptr, nullptr, &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), "not initialized — call ombrelt_init first");
  EXPECT_STREQ(json, "untouched");
}

class Mute : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << ombrelt_last_error();
    // A quiet input, so that the instrumental mix (three identity stems) does not clip.
    std::vector<float> s(2 * 44100);
    // Amplitude 0.1 on both channels at different rates: with identity stems the instrumental mix
    // is three copies summed, so its peak is about 0.3, far from clipping. 44100 frames make one
    // second.
    for (size_t n = 0; n < s.size() / 2; n++) {
      s[2 * n] = 0.1f * std::sin(0.03f * (float)n);
      s[2 * n + 1] = 0.1f * std::sin(0.05f * (float)n);
    }
    input_ = tmp_ / "quiet.wav";
    testing_support::write_float_wav(input_, s, 2, 44100);
  }
  void TearDown() override { ombrelt_cleanup(); }

  TempDir tmp_;
  std::string input_;
};

TEST_F(Mute, ModesAndArgumentsAreChecked) {
  struct {
    const char *out, *mode;
    bool null_out;
    const char *message;
  } cases[] = {
      {"x.wav", "vocal", true, "json_out is null"},
      {"x.wav", "vocals", false, BAD_MODE},
      {"x.wav", "Vocal", false, BAD_MODE},
      {"x.wav", "instrumentals", false, BAD_MODE},
      {"x.wav", "", false, "empty path or mode"},
      {"x.wav", nullptr, false, "empty path or mode"},
      {"", "vocal", false, "empty path or mode"},
      {nullptr, "vocal", false, "empty path or mode"},
  };
  // json starts at a sentinel so each case can show the pointer is left alone. The null json_out
  // case has a valid mode and out, so that check alone fails it.
  for (auto &c : cases) {
    const char *json = "untouched";
    EXPECT_EQ(ombrelt_mute(input_.c_str(), c.out, c.mode, c.null_out ? nullptr : &json), -1);
    EXPECT_STREQ(ombrelt_last_error(), c.message);
    EXPECT_STREQ(json, "untouched");
  }
  // A null in_path is reported with the same message as an empty path or mode.
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_mute(nullptr, "x.wav", "vocal", &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), "empty path or mode");
}

TEST_F(Mute, VocalModeLeavesTheAccompanimentAtOutPath) {
  const std::string out = tmp_ / "mix/song.wav";
  ASSERT_EQ(::mkdir((tmp_ / "mix").c_str(), 0777), 0);
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_mute(input_.c_str(), out.c_str(), "vocal", &json), 0) << ombrelt_last_error();
  EXPECT_STREQ(ombrelt_last_error(), "");
  // Stem paths come first in the order other, bass, drums, followed by the timing members and then
  // the echoed path and mode.
  const std::vector<std::string> keys = {"other", "bass", "drums", "duration_s",
                                         "chunks", "elapsed_s", "path", "mode"};
  EXPECT_EQ(json_keys(json), keys);
  EXPECT_EQ(json_member(json, "path").str, out);
  EXPECT_EQ(json_member(json, "mode").str, "vocal");
  for (const char *stem : {"other", "bass", "drums"}) {
    // Each stem is named after out_path's file stem with "_<stem>.wav", in out_path's directory.
    EXPECT_EQ(json_member(json, stem).str, tmp_ / "mix/song_" + stem + ".wav");
    EXPECT_TRUE(file_exists(json_member(json, stem).str));
  }
  // In vocal mode the instrumental mix becomes out_path itself, so no _instrumental file is left
  // beside it.
  EXPECT_FALSE(file_exists(tmp_ / "mix/song_instrumental.wav"));

  // The file at out_path is the instrumental mix: other + bass + drums.
  auto mix = read_wav16(out);
  auto other = read_wav16(tmp_ / "mix/song_other.wav");
  ASSERT_EQ(mix.samples.size(), other.samples.size());
  // Identity models make each stem equal to the input, so the mix is three times a stem. A
  // tolerance of 3 covers the rounding of each of the three to 16 bits, e.g. other 1000 gives mix
  // 2997 to 3003.
  for (size_t i = 0; i < mix.samples.size(); i++)
    ASSERT_NEAR(mix.samples[i], 3 * other.samples[i], 3) << i;
}

TEST_F(Mute, InstrumentalModeLeavesTheVocalsAtOutPath) {
  const std::string out = tmp_ / "vocals_only.mp3";
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_mute(input_.c_str(), out.c_str(), "instrumental", &json), 0)
      << ombrelt_last_error();
  const std::vector<std::string> keys = {"duration_s", "chunks", "elapsed_s", "path", "mode"};
  EXPECT_EQ(json_keys(json), keys);
  EXPECT_EQ(json_member(json, "mode").str, "instrumental");
  // In instrumental mode neither stem paths in the JSON nor a vocals file beside out_path remain.
  EXPECT_FALSE(file_exists(tmp_ / "vocals_only_vocals.wav"));
  // WAV data whatever the extension.
  auto vocals = read_wav16(out);
  // Two interleaved channels of 44100 frames, the same length as the input.
  EXPECT_EQ(vocals.samples.size(), 2u * 44100);
  EXPECT_NE(vocals.samples[2 * 22050], 0);
}

TEST_F(Mute, AnOutPathWithoutDirectoryUsesTheCurrentOne) {
  InDirectory here(tmp_.path());
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_mute(input_.c_str(), "song.wav", "vocal", &json), 0) << ombrelt_last_error();
  // A bare file name takes "." as its directory, so stem paths are prefixed "./" while "path"
  // echoes the argument unchanged.
  EXPECT_EQ(json_member(json, "other").str, "./song_other.wav");
  EXPECT_EQ(json_member(json, "path").str, "song.wav");
  for (const char *f : {"song.wav", "song_other.wav", "song_bass.wav", "song_drums.wav"})
    EXPECT_TRUE(file_exists(tmp_ / f)) << f;
}

TEST_F(Mute, ABackslashSeparatesTheDirectoryToo) {
  InDirectory here(tmp_.path());
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_mute(input_.c_str(), "C:\\music\\song.wav", "vocal", &json), 0)
      << ombrelt_last_error();
  // The directory is C:\music; the engine joins its files with a slash.
  EXPECT_EQ(json_member(json, "other").str, "C:\\music/song_other.wav");
  // On POSIX "C:\music" is a single relative name, so the call creates it inside tmp_, and
  // out_path lands in that same directory.
  EXPECT_TRUE(file_exists(tmp_ / "C:\\music/song_bass.wav"));
  EXPECT_TRUE(file_exists(tmp_ / "C:\\music\\song.wav"));
}

// When only the move onto out_path fails, every file is complete: each keeps
// its name in out_path's directory, the kept part under its own, whether
// the call made that directory or it held an older stem.
TEST_F(Mute, AFailedMoveOntoOutPathKeepsTheCompleteStems) {
  struct {
    const char *mode;
    const char *older;  // a file already in out/, or null: out/ does not exist
    const char *kept;
    std::set<std::string> left;
  } cases[] = {
      {"vocal", nullptr, "_instrumental.wav",
       {"_bass.wav", "_drums.wav", "_instrumental.wav", "_other.wav"}},
      {"vocal", "_other.wav", "_instrumental.wav",
       {"_bass.wav", "_drums.wav", "_instrumental.wav", "_other.wav"}},
      {"instrumental", nullptr, "_vocals.wav", {"_vocals.wav"}},
  };
  InDirectory here(tmp_.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.older ? " over an older stem" : ""));
    // Each case starts from no out/ directory, or from one holding only the older stem, so no case
    // sees another's files.
    std::filesystem::remove_all(tmp_ / "out");
    if (c.older) {
      ASSERT_EQ(::mkdir((tmp_ / "out").c_str(), 0777), 0);
      std::ofstream(tmp_ / "out/" + c.older) << "an older stem";
    }
    const char *json = "untouched";
    // "out/" has an empty file name, so the stems are named "out/_<stem>.wav". Renaming the kept
    // file onto "out/", a directory, is what fails.
    EXPECT_EQ(ombrelt_mute(input_.c_str(), "out/", c.mode, &json), -1);
    EXPECT_EQ(std::string(ombrelt_last_error()),
              std::string("cannot rename out/") + c.kept + " -> out/");
    EXPECT_STREQ(json, "untouched");
    EXPECT_EQ(testing_support::entries_of(tmp_ / "out"), c.left);
    for (const std::string &name : c.left)
      EXPECT_EQ(read_wav16(tmp_ / "out/" + name).samples.size(), 2u * 44100) << name;
  }
}

TEST_F(Mute, AnOverlongDirectoryIsRefusedBeforeDecoding) {
  const std::string out = std::string(1024, 'd') + "/song.wav";
  const char *json = nullptr;
  // A 1024-character directory is refused before the missing input is even opened.
  EXPECT_EQ(ombrelt_mute("no_such_input.wav", out.c_str(), "vocal", &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), "output path too long");
  // One character less fits; the call then goes on to decode.
  const std::string fits = std::string(1023, 'd') + "/song.wav";
  EXPECT_EQ(ombrelt_mute("no_such_input.wav", fits.c_str(), "vocal", &json), -1);
  EXPECT_STREQ(ombrelt_last_error(), "cannot open no_such_input.wav");
}

}  // namespace
