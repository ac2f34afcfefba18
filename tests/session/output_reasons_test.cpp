// Outputs that cannot be written: the session's message says why, and names
// the folder or the file the caller gave, not a file of its own making. Each
// case runs in a child process, which may drop root (permission bits do not
// stop root) or mount a full disk of its own, and reports the message and
// what its folder holds afterwards: a failure leaves nothing behind.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ombrelt_session.h"
#include "session/session_fixture.h"
#include "support/scratch_mount.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using session_testing::entries;
using testing_support::media;
using testing_support::ScratchMount;
using testing_support::TempDir;

constexpr uid_t NOBODY = 65534;

struct Outcome {
  std::string skipped;  // why the case could not run, or empty
  std::string message;
  std::string left;     // the names in the case's folder after the call
};

struct ReasonCase {
  const char *name;
  bool as_nobody;           // permission bits matter only to others than root
  const char *full_disk;    // a tmpfs of this size on "disk", or null
  unsigned outputs;         // 0: all
  // Makes what the case needs under root, sets the options' out_dir or
  // path, and returns the message expected.
  std::function<std::string(const std::string &root, std::string &out_dir, std::string &path)>
      arrange;
  const char *watched;  // the folder whose names must be the same after
};

void make_read_only(const std::string &dir) {
  fs::create_directory(dir);
  chmod(dir.c_str(), 0555);
}

const ReasonCase CASES[] = {
    {"out_dir is a file", false, nullptr, 0,
     [](const std::string &root, std::string &out_dir, std::string &) {
       out_dir = root + "/song.mp3";
       std::ofstream(out_dir) << "not a folder";
       return "cannot write into " + out_dir + ": Not a directory";
     },
     "."},
    {"out_dir below a file", false, nullptr, 0,
     [](const std::string &root, std::string &out_dir, std::string &) {
       std::ofstream(root + "/file") << "not a folder";
       out_dir = root + "/file/sub";
       return "cannot make folder " + out_dir + ": Not a directory";
     },
     "."},
    {"out_dir in a missing folder", false, nullptr, 0,
     [](const std::string &root, std::string &out_dir, std::string &) {
       out_dir = root + "/missing/sub";
       return "cannot make folder " + out_dir + ": No such file or directory";
     },
     "."},
    {"unwritable out_dir", true, nullptr, 0,
     [](const std::string &root, std::string &out_dir, std::string &) {
       out_dir = root + "/ro";
       make_read_only(out_dir);
       return "cannot write into " + out_dir + ": Permission denied";
     },
     "ro"},
    {"out_dir in an unwritable folder", true, nullptr, 0,
     [](const std::string &root, std::string &out_dir, std::string &) {
       make_read_only(root + "/ro");
       out_dir = root + "/ro/sub";
       return "cannot make folder " + out_dir + ": Permission denied";
     },
     "ro"},
    {"path in an unwritable folder", true, nullptr, OMBRELT_OUTPUT_INSTRUMENTAL,
     [](const std::string &root, std::string &, std::string &path) {
       make_read_only(root + "/ro");
       path = root + "/ro/k.wav";
       return "cannot write " + path + ": Permission denied";
     },
     "ro"},
    {"path is a folder", false, nullptr, OMBRELT_OUTPUT_INSTRUMENTAL,
     [](const std::string &root, std::string &out_dir, std::string &path) {
       out_dir = root + "/out";
       path = root + "/k.wav";
       fs::create_directory(path);
       // The kept part stays in out_dir under its own name.
       return "cannot rename " + out_dir + "/k_instrumental.wav -> " + path + ": Is a directory";
     },
     nullptr},
    {"a stem's name is a folder", false, nullptr, OMBRELT_OUTPUT_VOCALS,
     [](const std::string &root, std::string &out_dir, std::string &) {
       out_dir = root + "/out";
       fs::create_directories(out_dir + "/k_vocals.wav");
       return "cannot write " + out_dir + "/k_vocals.wav: Is a directory";
     },
     "out"},
    {"full disk", false, "size=256k", OMBRELT_OUTPUT_VOCALS,
     [](const std::string &root, std::string &out_dir, std::string &) {
       out_dir = root + "/disk";
       return "cannot write " + out_dir + "/k_vocals.wav: No space left on device";
     },
     "disk"},
    {"full disk under path", false, "size=256k", OMBRELT_OUTPUT_VOCALS,
     [](const std::string &root, std::string &, std::string &path) {
       path = root + "/disk/k.wav";
       return "cannot write " + path + ": No space left on device";
     },
     "disk"},
};

std::string names(const std::string &dir) {
  std::string text;
  for (const std::string &name : entries(dir)) text += name + " ";
  return text;
}

// Runs the case in a child; returns what it reported.
Outcome run_case(const ReasonCase &c, const std::string &root, const std::string &out_dir,
                 const std::string &path) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", "", ""};
  const pid_t child = fork();
  if (child < 0) return {"fork failed", "", ""};
  if (child == 0) {
    close(fds[0]);
    std::string report;
    std::unique_ptr<ScratchMount> mount;
    if (c.full_disk) mount = std::make_unique<ScratchMount>(root + "/disk", c.full_disk);
    const std::string watched = c.watched ? root + "/" + c.watched : "";
    const std::string before = c.watched ? names(watched) : "";
    if (mount && !mount->mounted()) {
      report = "S" + mount->why();
    } else if (c.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 ||
                               setuid(NOBODY) != 0)) {
      report = std::string("Scannot become nobody: ") + std::strerror(errno);
    } else {
      auto s = session_testing::open_session("identity");
      const std::string song = media("stereo_44k_2s.wav");
      ombrelt_input in{};
      in.path = song.c_str();
      ombrelt_separate_options o{};
      o.outputs = c.outputs;
      o.base_name = "k";
      if (!out_dir.empty()) o.out_dir = out_dir.c_str();
      if (!path.empty()) {
        o.path_output = c.outputs;
        o.path = path.c_str();
      }
      const char *json = nullptr;
      const int rc = s ? ombrelt_session_separate(s.get(), &in, &o, &json) : 0;
      report.assign(1, 'M');
      report += rc == OMBRELT_SESSION_ERROR ? ombrelt_session_last_error(s.get()) : "no failure";
      report += '\n';
      if (c.watched && names(watched) != before) report += "now: " + names(watched);
    }
    (void)!write(fds[1], report.data(), report.size());
    close(fds[1]);
    mount.reset();
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (report.empty()) return {"", "the child reported nothing", ""};
  if (report[0] == 'S') return {report.substr(1), "", ""};
  const size_t line = report.find('\n');
  return {"", report.substr(1, line - 1), report.substr(line + 1)};
}

TEST(SessionOutputReasons, SayWhyAndNameWhatTheCallerGave) {
  for (const ReasonCase &c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // Others than root must reach the folders the cases make.
    chmod(tmp.path().c_str(), 0755);
    fs::create_directory(tmp / "disk");
    std::string out_dir, path;
    const std::string expected = c.arrange(tmp.path(), out_dir, path);
    const Outcome outcome = run_case(c, tmp.path(), out_dir, path);
    if (!outcome.skipped.empty()) {
      std::printf("[ SKIPPED  ] %s: %s\n", c.name, outcome.skipped.c_str());
      continue;
    }
    EXPECT_EQ(outcome.message, expected);
    EXPECT_EQ(outcome.left, "");  // the watched folder holds what it held
  }
}

// A failed move keeps every complete output in out_dir under its own name.
TEST(SessionOutputReasons, AFailedMoveKeepsTheOutputInOutDir) {
  TempDir tmp;
  const ReasonCase &c = CASES[6];
  std::string out_dir, path;
  c.arrange(tmp.path(), out_dir, path);
  const Outcome outcome = run_case(c, tmp.path(), out_dir, path);
  ASSERT_EQ(outcome.skipped, "");
  EXPECT_EQ(entries(out_dir), std::set<std::string>{"k_instrumental.wav"});
}

}  // namespace
