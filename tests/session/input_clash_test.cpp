#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::entries;
using session_testing::open_session;
using testing_support::media;
using testing_support::TempDir;

std::string bytes_of(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every way an output of a separation can name the very file it reads is
// refused before anything is written; an output beside the input under a
// name of its own is not.
TEST(SessionInputClash, AnOutputThatIsTheInputIsRefused) {
  auto s = open_session("identity");
  struct Case {
    const char *name;
    const char *input;  // under the temporary directory, as every path here
    // Set: a mute whose kept output goes to this path. Null: the vocals
    // stem into dir/.
    const char *out;
    const char *base;
    const char *clashing;  // the output the message names; null: it works
    void (*prepare)(const std::string &root);
  } cases[] = {
      {"mute onto its own input", "dir/song.wav", "dir/song.wav", "song", "dir/song.wav",
       nullptr},
      {"stem onto its own input", "dir/a_vocals.wav", nullptr, "a", "dir/a_vocals.wav", nullptr},
      {"hard link of the input as the mute's path", "dir/song.wav", "dir/link.wav", "link",
       "dir/link.wav",
       [](const std::string &root) {
         ASSERT_EQ(link((root + "/dir/song.wav").c_str(), (root + "/dir/link.wav").c_str()), 0);
       }},
      {"the input through a symbolic link to its directory", "dir/song.wav", "alias/song.wav",
       "song", "alias/song.wav",
       [](const std::string &root) {
         std::filesystem::create_directory_symlink("dir", root + "/alias");
       }},
      {"the input through dir/../dir", "dir/song.wav", "dir/../dir/song.wav", "song",
       "dir/../dir/song.wav", nullptr},
      // A leftover temporary of the stem: the separation would clear it away.
      {"the input named as a temporary of the stem", "dir/.a_vocals.wav.99999999.tmp", nullptr,
       "a", "dir/.a_vocals.wav.99999999.tmp", nullptr},
      // Any leftover temporary in out_dir goes as well, another song's too.
      {"the input named as a temporary of another song", "dir/.b_drums.flac.99999999.tmp",
       nullptr, "a", "dir/.b_drums.flac.99999999.tmp", nullptr},
      // Where the kept part stays when it cannot move to its path.
      {"the mute's name in out_dir is the input", "dir/song_instrumental.wav", "dir/karaoke.wav",
       "song", "dir/song_instrumental.wav", nullptr},
      {"beside the input under another name", "dir/song.wav", "dir/karaoke.wav", "karaoke",
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::create_directory(tmp / "dir");
    const std::string input = tmp / c.input;
    std::filesystem::copy_file(media("stereo_44k_2s.wav"), input);
    if (c.prepare) c.prepare(tmp.path());
    const std::string song = bytes_of(input);
    const std::set<std::string> in_dir = entries(tmp / "dir"), in_root = entries(tmp.path());

    ombrelt_input in{};
    in.path = input.c_str();
    ombrelt_separate_options o{};
    const std::string out = c.out ? tmp / c.out : "";
    const std::string out_dir = tmp / "dir";
    o.base_name = c.base;
    if (c.out) {
      o.outputs = o.path_output = OMBRELT_OUTPUT_INSTRUMENTAL;
      o.path = out.c_str();
    } else {
      o.outputs = OMBRELT_OUTPUT_VOCALS;
      o.out_dir = out_dir.c_str();
    }
    const char *json = nullptr;
    const int rc = ombrelt_session_separate(s.get(), &in, &o, &json);

    EXPECT_TRUE(bytes_of(input) == song) << "the input changed";
    if (!c.clashing) {
      EXPECT_EQ(rc, OMBRELT_SESSION_OK) << ombrelt_session_last_error(s.get());
      EXPECT_TRUE(testing_support::file_exists(out));
      continue;
    }
    EXPECT_EQ(rc, OMBRELT_SESSION_ERROR);
    EXPECT_EQ(std::string(ombrelt_session_last_error(s.get())),
              "output " + (tmp / c.clashing) + " would overwrite the input " + input);
    EXPECT_EQ(entries(tmp / "dir"), in_dir);
    EXPECT_EQ(entries(tmp.path()), in_root);
  }
}

}  // namespace
