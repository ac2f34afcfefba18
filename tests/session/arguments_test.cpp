/*
 * One test drives ombrelt_session_separate and ombrelt_session_separate_to_memory on an "identity"
 * session through a table of faulty inputs and options. Each must fail with an exact last-error
 * message, leave json null and write nothing into out_dir. It then checks null pointer arguments,
 * in-memory samples given without a base_name, and a NULL options pointer. It ends with a
 * successful file separation on the same handle, which shows that no refusal left the session
 * unusable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::entries;
using session_testing::open_session;
using testing_support::media;
using testing_support::TempDir;

// Every argument a separation can get wrong, each refused with its message
// before anything is read or written, the session staying usable.
TEST(SessionArguments, AreCheckedBeforeAnythingIsDone) {
  auto s = open_session("identity");
  TempDir tmp;
  const std::string file = media("stereo_44k_2s.wav");
  const std::string out = tmp / "out";
  // One second of stereo at 44100 Hz: 2 * 44100 floats, matching frames 44100, channels 2 and
  // sample_rate 44100 set further down.
  const std::vector<float> samples(2 * 44100, 0.1f);

  struct Case {
    const char *name;
    // Each shape turns a valid baseline (path set, out_dir set, all else zero) into one faulty
    // call, so a case differs from a passing call in a single field.
    void (*shape)(ombrelt_input &, ombrelt_separate_options &);
    const char *message;
  } cases[] = {
      // Any pointer will do: the samples are refused before they are read.
      {"both inputs",
       [](ombrelt_input &in, ombrelt_separate_options &) {
         // With path already set by the baseline, giving samples as well makes two inputs.
         in.samples = reinterpret_cast<const float *>(&in);
       },
       "set exactly one of input path and samples"},
      {"no input", [](ombrelt_input &in, ombrelt_separate_options &) { in.path = nullptr; },
       "set exactly one of input path and samples"},
      {"empty path", [](ombrelt_input &in, ombrelt_separate_options &) { in.path = ""; },
       "empty input path"},
      {"unknown output bit", [](ombrelt_input &, ombrelt_separate_options &o) { o.outputs = 32; },
       "unknown outputs"},
      {"unknown format",
       [](ombrelt_input &, ombrelt_separate_options &o) { o.format = (ombrelt_format)5; },
       "unknown format"},
      // As a C caller may store it, which C++ cannot say through the enum.
      {"negative format",
       [](ombrelt_input &, ombrelt_separate_options &o) {
         // The bit pattern of -1 goes into the enum's storage through memcpy, so no enum value has
         // to name it.
         const int minus_one = -1;
         std::memcpy(&o.format, &minus_one, sizeof minus_one);
       },
       "unknown format"},
      {"two path outputs",
       [](ombrelt_input &, ombrelt_separate_options &o) {
         // Two bits make path_output more than one output; path is set so that the refusal is
         // about the bit count and not about a missing path.
         o.path_output = OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_BASS;
         o.path = "x.wav";
       },
       "path_output must be one output"},
      {"path output not asked for",
       [](ombrelt_input &, ombrelt_separate_options &o) {
         // Only vocals is asked for, but path_output names bass, so the path would go to a stem
         // that is never made.
         o.outputs = OMBRELT_OUTPUT_VOCALS;
         o.path_output = OMBRELT_OUTPUT_BASS;
         o.path = "x.wav";
       },
       "path_output must be one of the outputs asked for"},
      {"path output without path",
       [](ombrelt_input &, ombrelt_separate_options &o) { o.path_output = OMBRELT_OUTPUT_BASS; },
       "path is empty"},
      {"no out_dir", [](ombrelt_input &, ombrelt_separate_options &o) { o.out_dir = nullptr; },
       "out_dir is empty"},
      {"empty out_dir", [](ombrelt_input &, ombrelt_separate_options &o) { o.out_dir = ""; },
       "out_dir is empty"},
      {"missing file",
       [](ombrelt_input &in, ombrelt_separate_options &) { in.path = "/nonexistent.wav"; },
       "cannot open /nonexistent.wav: No such file or directory"},
  };
  // Each case starts from a fresh zeroed input and options, so no change from an earlier case
  // carries over.
  for (const Case &c : cases) {
    ombrelt_input in{};
    in.path = file.c_str();
    ombrelt_separate_options o{};
    o.out_dir = out.c_str();
    c.shape(in, o);
    const char *json = nullptr;
    // json must stay null and out_dir must stay empty, which shows the arguments are refused
    // before any file is read or written.
    EXPECT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_ERROR) << c.name;
    EXPECT_STREQ(ombrelt_session_last_error(s.get()), c.message) << c.name;
    EXPECT_EQ(json, nullptr) << c.name;
    EXPECT_TRUE(entries(out).empty()) << c.name;
  }

  ombrelt_input in{};
  in.path = file.c_str();
  ombrelt_separate_options o{};
  o.out_dir = out.c_str();
  // json_out is also null here, yet the message names the input, so the input is checked before
  // json_out.
  EXPECT_EQ(ombrelt_session_separate(s.get(), nullptr, &o, nullptr), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "input is null");
  EXPECT_EQ(ombrelt_session_separate(s.get(), &in, &o, nullptr), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "json_out is null");
  // The to_memory variant refuses a null stems_out in the same way.
  EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, nullptr, nullptr),
            OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "stems_out is null");

  // Samples in memory need a name for their files.
  ombrelt_input memory{};
  memory.samples = samples.data();
  memory.frames = 44100;
  memory.channels = 2;
  memory.sample_rate = 44100;
  const char *json = nullptr;
  // A path input takes its base name from the file; samples have no file name, so without
  // base_name the call is refused.
  EXPECT_EQ(ombrelt_session_separate(s.get(), &memory, &o, &json), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "base_name is needed for samples in memory");

  // Still usable, and a NULL options pointer means the defaults (all five
  // outputs), which for files lack only out_dir.
  EXPECT_EQ(ombrelt_session_separate(s.get(), &in, nullptr, &json), OMBRELT_SESSION_ERROR);
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "out_dir is empty");
  // A real separation now succeeds on the same handle that refused every case above.
  ASSERT_EQ(ombrelt_session_separate(s.get(), &in, &o, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s.get());
  // A success resets the last error to an empty string.
  EXPECT_STREQ(ombrelt_session_last_error(s.get()), "");
  // Each file is named after the input file without its extension, plus _<output>.wav, with one
  // file for each of the five default outputs.
  EXPECT_EQ(entries(out),
            (std::set<std::string>{"stereo_44k_2s_vocals.wav", "stereo_44k_2s_other.wav",
                                   "stereo_44k_2s_bass.wav", "stereo_44k_2s_drums.wav",
                                   "stereo_44k_2s_instrumental.wav"}));
}

}  // namespace
