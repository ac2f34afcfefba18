// FFmpeg's lines about an input, caused by the library's calls, do not reach
// the host's stderr; the host's own use of FFmpeg still gets them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::models;
using testing_support::TempDir;

// What the program writes to stderr, and its exit status (-1 when it did
// not exit).
std::string stderr_of(const std::vector<std::string> &argv, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, (std::size_t)got);
  close(fds[0]);
  int raw = 0;
  *status = waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST(MediaLog, TheLibrarysCallsLeaveAHostsStderrAlone) {
  TempDir tmp;
  // A float WAV whose header states 3 s, cut to a third: FFmpeg warns that
  // it estimates the duration from the bitrate, and of a corrupt packet.
  const std::string input = tmp / "cut.wav";
  std::vector<float> samples(2 * 3 * 44100);
  for (std::size_t n = 0; n < samples.size(); n++) samples[n] = 0.3f * std::sin(0.05f * (float)n);
  testing_support::write_float_wav(input, samples, 2, 44100);
  fs::resize_file(input, fs::file_size(input) / 3);
  fs::create_directory(tmp / "out");

  int status = -1;
  const std::string text =
      stderr_of({OMBRELT_QUIET_HOST, models("identity"), input, tmp / "out"}, &status);
  EXPECT_EQ(status, 0) << text;
  const std::size_t host = text.find("--- host\n");
  ASSERT_NE(host, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, host), "");
  EXPECT_NE(text.find("Estimating duration from bitrate", host), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(tmp / "out/kept.wav"));
}

}  // namespace
