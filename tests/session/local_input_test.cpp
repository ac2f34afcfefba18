// A session reads local files only, says why one cannot be read, and warns
// about a file that decodes only in part.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "session/session_fixture.h"
#include "support/quiet_listener.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using session_testing::entries;
using session_testing::open_session;
using testing_support::media;
using testing_support::QuietListener;
using testing_support::TempDir;

// Reason expected for the .m3u8 playlist and the .ffconcat list, both of which can name other
// files to read.
const char LISTS[] = "playlists and lists that open other files are not read";

// Probe, separation into files and into memory of input: each fails with
// "cannot open <input>: <reason>" and writes nothing.
void expect_refused(ombrelt_session *s, const std::string &input, const std::string &reason,
                    const std::string &out) {
  SCOPED_TRACE(input);
  // The same text is expected from all three entry points, so each must report the open failure
  // first.
  const std::string message = "cannot open " + input + ": " + reason;
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_session_probe(s, input.c_str(), &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_last_error(s), message);
  ombrelt_input in{};
  in.path = input.c_str();
  ombrelt_separate_options o{};
  // out_dir and base_name are filled in so that the options are acceptable and the failure can
  // come only from the input.
  o.out_dir = out.c_str();
  o.base_name = "x";
  EXPECT_EQ(ombrelt_session_separate(s, &in, &o, &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_last_error(s), message);
  ombrelt_stems *stems = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_memory(s, &in, &o, &stems, &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_last_error(s), message);
  // A failed separation into memory leaves stems null.
  EXPECT_EQ(stems, nullptr);
  EXPECT_TRUE(entries(out).empty());
}

TEST(SessionLocalInput, RefusesUrlsProtocolsPlaylistsAndLists) {
  auto s = open_session("identity");
  // A local listener that records whether anything connected; the check after the cases shows the
  // URL was refused without being fetched.
  QuietListener server;
  ASSERT_TRUE(server.listening());
  TempDir tmp;
  const std::string wav = media("stereo_44k_2s.wav");
  const struct {
    std::string input, reason;
  } cases[] = {
      {server.url("x.wav"), "not a local file"},
      {"concat:" + wav + "|" + wav, "not a local file"},
      {"pipe:0", "not a local file"},
      {"file:" + wav, "not a local file"},
      {media("hls/playlist.m3u8"), LISTS},
      {media("list.ffconcat"), LISTS},
  };
  for (const auto &c : cases) expect_refused(s.get(), c.input, c.reason, tmp / "out");
  EXPECT_FALSE(server.contacted());

  // The same bytes under a local name, however it looks, are read.
  const std::string local = tmp / "concat:song.wav";
  fs::copy_file(wav, local);
  const char *json = nullptr;
  ASSERT_EQ(ombrelt_session_probe(s.get(), local.c_str(), &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());
}

TEST(SessionLocalInput, SaysWhyAFileCannotBeRead) {
  auto s = open_session("identity");
  TempDir tmp;
  fs::create_directory(tmp / "folder");
  // A file of zero bytes, which gets a reason of its own rather than a decoder's message.
  std::ofstream(tmp / "empty.wav").flush();
  std::ofstream(tmp / "text.mp3") << "not audio\n";
  const struct {
    std::string input, reason;
  } cases[] = {
      {tmp / "missing.wav", "No such file or directory"},
      {tmp / "folder", "Is a directory"},
      {tmp / "empty.wav", "the file is empty"},
      {tmp / "text.mp3", "Invalid data found when processing input"},
  };
  for (const auto &c : cases) expect_refused(s.get(), c.input, c.reason, tmp / "out");
}

// Root reads any file: the probe runs in a child that is user 65534.
TEST(SessionLocalInput, SaysAFileIsUnreadable) {
  TempDir tmp;
  const std::string locked = tmp / "locked.wav";
  fs::copy_file(media("stereo_44k_2s.wav"), locked);
  // Mode 0 takes every permission from the file; the directory is then set to 0755 so that the
  // only denial left is on the file itself.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  chmod(tmp.path().c_str(), 0755);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The change of user happens in a child, so the test process keeps its own; the child sends the
  // error text back through the pipe.
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // setgid must come before setuid, since after dropping to user 65534 the process can no longer
    // change its group; failing either exits with 2.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    ombrelt_session *s = ombrelt_session_open(nullptr, nullptr, 0);
    const char *json = nullptr;
    int rc = ombrelt_session_probe(s, locked.c_str(), &json);
    const char *message = ombrelt_session_last_error(s);
    // The message is written without its terminating zero; the parent reads until end of file.
    if (write(pipe_fds[1], message, std::strlen(message)) < 0) _exit(3);
    // Exit status 0 means the probe failed as expected; 1 means it succeeded.
    _exit(rc == OMBRELT_SESSION_ERROR ? 0 : 1);
  }
  // Closing the parent's write end lets read return 0 once the child has exited and closed its
  // own.
  close(pipe_fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(message, "cannot open " + locked + ": Permission denied");
}

// A file cut to a third of its bytes separates what it holds, with a
// warning; the whole file has none.
TEST(SessionLocalInput, WarnsAboutAFileThatEndsEarly) {
  auto s = open_session("identity");
  TempDir tmp;
  // Both files go through the same separation; only the cut one must carry the warning, as the
  // bool cut decides.
  for (const char *name : {"mono_30s_cut.mp3", "mono_30s.mp3"}) {
    SCOPED_TRACE(name);
    const std::string input = media(name);
    ombrelt_input in{};
    in.path = input.c_str();
    ombrelt_separate_options o{};
    o.outputs = OMBRELT_OUTPUT_VOCALS;
    const std::string out = tmp / "out";
    o.out_dir = out.c_str();
    const char *json = nullptr;
    ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
        << ombrelt_session_last_error(s.get());
    const bool cut = std::strcmp(name, "mono_30s_cut.mp3") == 0;
    const std::string text = json;
    // The number of seconds decoded sits between the two fragments and is not checked.
    EXPECT_EQ(text.find("\"warnings\":[\"the input ended early: ") != std::string::npos, cut)
        << text;
    EXPECT_EQ(text.find(" s of the 30.0 s it states could be decoded") != std::string::npos, cut)
        << text;
  }
}

}  // namespace
