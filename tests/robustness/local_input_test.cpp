// ombrelt_probe, ombrelt_separate and ombrelt_mute read local files only:
// a URL, a protocol, a playlist or a list is refused with their one message
// "cannot open <path>", and nothing is fetched or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ombrelt.h"
#include "support/quiet_listener.h"
#include "support/test_support.h"

namespace {

using testing_support::media;
using testing_support::models;
using testing_support::QuietListener;
using testing_support::TempDir;

class LocalInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << ombrelt_last_error();
  }
  void TearDown() override { ombrelt_cleanup(); }
};

TEST_F(LocalInput, TheSevenFunctionsRefuseWhatIsNotALocalFile) {
  QuietListener server;
  ASSERT_TRUE(server.listening());
  TempDir tmp;
  const std::string wav = media("stereo_44k_2s.wav");
  const std::string inputs[] = {
      server.url("x.wav"),         "concat:" + wav + "|" + wav, "pipe:0",
      media("hls/playlist.m3u8"), media("list.ffconcat"),
  };
  const std::string out = tmp / "out";
  for (const std::string &input : inputs) {
    SCOPED_TRACE(input);
    const std::string message = "cannot open " + input;
    const char *json = "untouched";
    EXPECT_EQ(ombrelt_probe(input.c_str(), &json), -1);
    EXPECT_EQ(ombrelt_last_error(), message);
    EXPECT_EQ(ombrelt_separate(input.c_str(), out.c_str(), nullptr, &json), -1);
    EXPECT_EQ(ombrelt_last_error(), message);
    EXPECT_EQ(ombrelt_mute(input.c_str(), (tmp / "muted.wav").c_str(), "vocal", &json), -1);
    EXPECT_EQ(ombrelt_last_error(), message);
    EXPECT_STREQ(json, "untouched");
  }
  EXPECT_FALSE(server.contacted());
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(tmp / "muted.wav"));
  // The same bytes as a local file are read.
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_separate(wav.c_str(), out.c_str(), "[\"vocals\"]", &json), 0)
      << ombrelt_last_error();
}

}  // namespace
