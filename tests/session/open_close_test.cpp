/*
 * Checks ombrelt_session_open and the error reporting that session calls share. Open must return
 * null and put a message in the caller's buffer for bad thread counts and unusable folders; a
 * folder lacking one model still opens and serves only what does not need it; a session opened
 * without options probes but cannot separate. ombrelt_session_last_error is kept per session and
 * emptied by the next success, and every entry point refuses or ignores a null session.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session/session_fixture.h"
#include "support/json_view.h"
#include "support/test_support.h"

namespace {

using session_testing::Session;
using testing_support::media;
using testing_support::models;

TEST(SessionOpen, RefusesWhatItCannotOpenWithAMessage) {
  const std::string nowhere = "/nonexistent-ombrelt-models";
  // A folder without models, and a file where the folder should be.
  const std::string empty = testing::TempDir() + "ombrelt-no-models";
  std::filesystem::create_directories(empty);
  const std::string file = models("identity") + "/umxl_vocals.onnx";
  // The wrong_shape set is found, so open gets as far as running the models once; its message
  // starts with "warmup OrtRun: ".
  const std::string broken = models("wrong_shape");
  // With the nowhere folder, threads of -1 and 65 are reported instead of the missing folder, so
  // the range 0 to 64 is checked first.
  struct Case {
    std::string dir;
    int threads;
    std::string message_start;
  } cases[] = {
      {nowhere, -1, "threads must be 0 to 64"},
      {nowhere, 65, "threads must be 0 to 64"},
      {nowhere, 0, "model folder " + nowhere + " does not exist"},
      {file, 0, "model folder " + file + " is not a folder"},
      {empty, 2,
       "model folder " + empty + " holds no stem model (umxl_vocals.onnx, umxl_other.onnx, "
                                 "umxl_bass.onnx or umxl_drums.onnx)"},
      {broken, 0, "warmup OrtRun: "},
  };
  for (const Case &c : cases) {
    ombrelt_session_options options{c.dir.c_str(), c.threads};
    char error[256] = "untouched";
    EXPECT_EQ(ombrelt_session_open(&options, error, sizeof error), nullptr) << c.dir;
    EXPECT_EQ(std::string(error).rfind(c.message_start, 0), 0u) << error;
    // Without a buffer the failure is still a plain null.
    EXPECT_EQ(ombrelt_session_open(&options, nullptr, 0), nullptr);
  }
  // A buffer of one byte gets just the terminating zero.
  ombrelt_session_options bad{nowhere.c_str(), 99};
  char tiny[1] = {'x'};
  // Threads of 99 fail at once, and the one-byte buffer must hold just the terminator, with
  // nothing written past it.
  EXPECT_EQ(ombrelt_session_open(&bad, tiny, sizeof tiny), nullptr);
  EXPECT_EQ(tiny[0], '\0');
}

// A folder that lacks a model opens: what needs only the others is made,
// and a request that needs the missing one fails naming it and what needs
// it, leaving nothing behind.
TEST(SessionOpen, AFolderWithoutAModelServesTheOutputsThatDoNotNeedIt) {
  const std::string dir = models("missing_bass");
  ombrelt_session_options options{dir.c_str(), 0};
  char error[256] = "";
  Session s(ombrelt_session_open(&options, error, sizeof error));
  ASSERT_TRUE(s) << error;
  const std::string file = media("stereo_44k_2s.wav");
  const std::string out = testing::TempDir() + "ombrelt-missing-bass";
  std::filesystem::remove_all(out);
  ombrelt_input in{};
  in.path = file.c_str();
  // Each refusal names the missing file and then the first thing asked for that needs it.
  const std::string lacks = "model folder " + dir + " lacks umxl_bass.onnx, needed for ";
  // Outputs 0 asks for every output, so it fails on bass; sum_to_mix and wiener each need the bass
  // model even when only vocals are asked for.
  struct Case {
    unsigned outputs;
    int sum_to_mix, wiener;
    std::string message;  // empty: the separation succeeds
  } cases[] = {
      {OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_DRUMS, 0, 0, ""},
      {OMBRELT_OUTPUT_OTHER, 0, 0, ""},
      {OMBRELT_OUTPUT_BASS, 0, 0, lacks + "bass"},
      {0, 0, 0, lacks + "bass"},
      {OMBRELT_OUTPUT_INSTRUMENTAL, 0, 0, lacks + "instrumental"},
      {OMBRELT_OUTPUT_VOCALS, 1, 0, lacks + "sum_to_mix"},
      {OMBRELT_OUTPUT_VOCALS, 0, 1, lacks + "wiener"},
  };
  for (const Case &c : cases) {
    ombrelt_separate_options o{};
    o.outputs = c.outputs;
    o.sum_to_mix = c.sum_to_mix;
    o.wiener = c.wiener;
    o.out_dir = out.c_str();
    const char *json = nullptr;
    const int rc = ombrelt_session_separate(s.get(), &in, &o, &json);
    if (c.message.empty()) {
      EXPECT_EQ(rc, OMBRELT_SESSION_OK) << ombrelt_session_last_error(s.get());
    } else {
      EXPECT_EQ(rc, OMBRELT_SESSION_ERROR) << c.message;
      EXPECT_EQ(ombrelt_session_last_error(s.get()), c.message);
      // A refused request leaves the output folder empty, and separation into memory gives the
      // same refusal with stems left null.
      EXPECT_TRUE(session_testing::entries(out).empty()) << c.message;
      ombrelt_stems *stems = nullptr;
      EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
                OMBRELT_SESSION_ERROR);
      EXPECT_EQ(ombrelt_session_last_error(s.get()), c.message);
      EXPECT_EQ(stems, nullptr);
    }
    // The folder is cleared after every case so that files from a case that succeeds cannot spoil
    // the emptiness check of the next.
    std::filesystem::remove_all(out);
  }
}

TEST(SessionOpen, WithoutModelsProbesButDoesNotSeparate) {
  // Null options open a session without models; no error buffer is needed for it to succeed.
  Session s(ombrelt_session_open(nullptr, nullptr, 0));
  ASSERT_TRUE(s);
  const char *json = nullptr;
  const std::string file = media("stereo_44k_2s.wav");
  ASSERT_EQ(ombrelt_session_probe(s.get(), file.c_str(), &json), OMBRELT_SESSION_OK);
  EXPECT_EQ(testing_support::json_keys(json),
            (std::vector<std::string>{"duration_s", "sample_rate", "channels", "codec", "bitrate"}));
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "");

  ombrelt_input in{};
  in.path = file.c_str();
  ombrelt_separate_options o{};
  // out_dir is filled in so that the only thing missing is the models.
  o.out_dir = "unused";
  EXPECT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "session has no models");
}

TEST(SessionOpen, ProbeFailuresAreTheSessionsOwn) {
  Session a(ombrelt_session_open(nullptr, nullptr, 0));
  Session b(ombrelt_session_open(nullptr, nullptr, 0));
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_session_probe(a.get(), "/nonexistent.wav", &json), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(a.get()), "cannot open /nonexistent.wav: No such file or directory");
  // The failure on a leaves b's message empty.
  EXPECT_STREQ(ombrelt_session_last_error(b.get()), "");
  EXPECT_EQ(ombrelt_session_probe(a.get(), "", &json), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(a.get()), "empty input path");
  // A null path and a null json_out are each refused; only the second message is checked.
  EXPECT_EQ(ombrelt_session_probe(a.get(), nullptr, &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_probe(a.get(), "x.wav", nullptr), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(a.get()), "json_out is null");
  // The next call that succeeds empties the message.
  const std::string file = media("stereo_44k_2s.wav");
  EXPECT_EQ(ombrelt_session_probe(a.get(), file.c_str(), &json), OMBRELT_SESSION_OK);
  EXPECT_STREQ(ombrelt_session_last_error(a.get()), "");
}

TEST(SessionOpen, NullSessionsAreRefusedOrIgnored) {
  const char *json = nullptr;
  ombrelt_input in{};
  // stems starts as a non-null value, pointing at in, only so the test can see the call reset it
  // to null.
  ombrelt_stems *stems = reinterpret_cast<ombrelt_stems *>(&in);
  EXPECT_STREQ(ombrelt_session_last_error(nullptr), "session is null");
  EXPECT_EQ(ombrelt_session_probe(nullptr, "x", &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_separate(nullptr, &in, nullptr, &json), OMBRELT_SESSION_ERROR);
  EXPECT_EQ(ombrelt_session_separate_to_memory(nullptr, &in, nullptr, &stems, &json),
            OMBRELT_SESSION_ERROR);
  EXPECT_EQ(stems, nullptr);
  // These three calls take null and return nothing; the test needs only that they return.
  ombrelt_session_cancel(nullptr);
  ombrelt_session_close(nullptr);
  ombrelt_session_free_stems(nullptr);
  // The out-of-range levels -5 and 99 are passed as well; the loop ends at OMBRELT_LOG_INFO, which
  // is the level left set afterwards.
  for (int level : {-5, OMBRELT_LOG_QUIET, 99, OMBRELT_LOG_INFO}) ombrelt_session_set_log_level(level);
  EXPECT_STREQ(ombrelt_session_version(), "1.0.0");
}

}  // namespace
