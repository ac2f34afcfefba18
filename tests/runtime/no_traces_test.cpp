// The runtime the libraries bring records nothing about the people who use
// them: a whole run of either library, with HOME an empty folder or one that
// cannot even be made, leaves HOME and the current folder as they were and
// prints nothing on stderr. Each run is a child process in which the runtime
// starts afresh, as it only looks at HOME when it first starts; CTest runs
// every test of this program in a process of its own, so the runtime has not
// started in the parent when the child is made. (In this program every
// runtime call passes through the stand-in of ort_stand_in_test.cpp, which
// hands it on unchanged.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ombrelt.h"
#include "ombrelt_session.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::media;
using testing_support::models;
using testing_support::TempDir;

// Leaves the child at once with the reason on stderr, where the parent sees it.
[[noreturn]] void quit(const std::string &what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void *open_library(const std::string &path) {
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) quit(dlerror());
  return library;
}

template <typename F>
F *symbol(void *library, const char *name) {
  void *found = dlsym(library, name);
  if (!found) quit(std::string("no symbol ") + name);
  return reinterpret_cast<F *>(found);
}

// The seven functions of libtavrin-ombrelt: init, probe, separate, mute, cleanup.
void run_ombrelt(const std::string &out_dir) {
  void *lib = open_library(OMBRELT_LIBRARY_FILE);
  auto init = symbol<decltype(ombrelt_init)>(lib, "ombrelt_init");
  auto last_error = symbol<decltype(ombrelt_last_error)>(lib, "ombrelt_last_error");
  auto separate = symbol<decltype(ombrelt_separate)>(lib, "ombrelt_separate");
  auto mute = symbol<decltype(ombrelt_mute)>(lib, "ombrelt_mute");
  auto cleanup = symbol<decltype(ombrelt_cleanup)>(lib, "ombrelt_cleanup");
  const std::string song = media("stereo_44k_2s.wav");
  const char *json = nullptr;
  if (init(models("identity").c_str()) != 0 ||
      separate(song.c_str(), out_dir.c_str(), nullptr, &json) != 0 ||
      mute(song.c_str(), (out_dir + "/karaoke.wav").c_str(), "vocal", &json) != 0)
    quit(last_error());
  cleanup();
}

// The session library: open, separate, close.
void run_session(const std::string &out_dir) {
  const std::string file = OMBRELT_LIBRARY_FILE;
  void *lib = open_library(file.substr(0, file.rfind('/')) + "/libtavrin-ombrelt-session.so.1");
  auto open = symbol<decltype(ombrelt_session_open)>(lib, "ombrelt_session_open");
  auto separate = symbol<decltype(ombrelt_session_separate)>(lib, "ombrelt_session_separate");
  auto last_error = symbol<decltype(ombrelt_session_last_error)>(lib, "ombrelt_session_last_error");
  auto close = symbol<decltype(ombrelt_session_close)>(lib, "ombrelt_session_close");
  const std::string model_dir = models("identity"), song = media("stereo_44k_2s.wav");
  ombrelt_session_options options{};
  options.model_dir = model_dir.c_str();
  char error[512];
  ombrelt_session *session = open(&options, error, sizeof error);
  if (!session) quit(error);
  ombrelt_input input{};
  input.path = song.c_str();
  ombrelt_separate_options how{};
  how.out_dir = out_dir.c_str();
  const char *json = nullptr;
  if (separate(session, &input, &how, &json) != OMBRELT_SESSION_OK) quit(last_error(session));
  close(session);
}

struct Case {
  const char *name;
  void (*run)(const std::string &out_dir);
  bool home_below_a_file;  // HOME cannot be made: its parent is a regular file
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

bool is_empty_folder(const std::string &path) {
  return fs::is_directory(path) && fs::is_empty(path);
}

std::string listing(const std::string &folder) {
  std::string all;
  if (fs::is_directory(folder))
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
      all += ' ';
      all += entry.path().string();
    }
  return all;
}

class NoTraces : public ::testing::TestWithParam<Case> {};

TEST_P(NoTraces, HomeAndCurrentFolderStayEmptyAndStderrSilent) {
  const Case &c = GetParam();
  TempDir tmp;
  const std::string cwd = tmp / "cwd", out = tmp / "out";
  fs::create_directory(cwd);
  std::string home = tmp / "home";
  if (c.home_below_a_file) {
    std::ofstream(tmp / "file").close();
    home = tmp / "file/home";
  } else {
    fs::create_directory(home);
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        if (setenv("HOME", home.c_str(), 1) != 0 || chdir(cwd.c_str()) != 0) quit("cannot set up");
        c.run(out);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_TRUE(is_empty_folder(cwd)) << "left in the current folder:" << listing(cwd);
  if (c.home_below_a_file)
    EXPECT_TRUE(fs::is_regular_file(tmp / "file") && fs::is_empty(tmp / "file"));
  else
    EXPECT_TRUE(is_empty_folder(home)) << "left in HOME:" << listing(home);
  EXPECT_FALSE(fs::is_empty(out)) << "the run wrote no stems";
}

INSTANTIATE_TEST_SUITE_P(Libraries, NoTraces,
                         ::testing::Values(Case{"ombrelt_empty_home", run_ombrelt, false},
                                           Case{"ombrelt_home_below_file", run_ombrelt, true},
                                           Case{"session_empty_home", run_session, false},
                                           Case{"session_home_below_file", run_session, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
