// What a model folder holds, as ombrelt_session_models tells without
// loading it, and the folders that neither it nor a session takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ombrelt_session.h"
#include "support/test_support.h"

namespace {

using testing_support::models;
namespace fs = std::filesystem;

// A folder of its own under the test's temporary directory, holding the
// files given (name, content).
std::string folder(const std::string &name,
                   std::initializer_list<std::pair<const char *, const char *>> files) {
  // gtest's TempDir ends with a separator, so the name is appended directly; remove_all first
  // clears whatever an earlier run left in a folder of the same name.
  const std::string dir = testing::TempDir() + "ombrelt-models-" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Each std::ofstream is a temporary, so the file is flushed and closed at the end of the
  // statement.
  for (const auto &[file, content] : files) std::ofstream(dir + "/" + file) << content;
  return dir;
}

// The JSON is compared exactly, so key order and stem order matter; missing_bass drops bass from
// stems and outputs and loses instrumental as well.
TEST(SessionModels, TellsTheFamilyAndTheStemsOfASet) {
  const struct {
    std::string dir;
    const char *json;
  } cases[] = {
      {models("identity"),
       R"({"family":"umx","stems":["vocals","other","bass","drums"],)"
       R"("outputs":["vocals","other","bass","drums","instrumental"],)"
       R"("modes":["sum_to_mix","wiener"],"sample_rate":44100,"channels":2})"},
      {models("missing_bass"),
       R"({"family":"umx","stems":["vocals","other","drums"],"outputs":["vocals","other","drums"],)"
       R"("modes":["sum_to_mix","wiener"],"sample_rate":44100,"channels":2})"},
  };
  for (const auto &c : cases) {
    // "untouched" in both buffers shows what the call writes: on success the error buffer must be
    // set to the empty string.
    char json[256] = "untouched";
    char error[256] = "untouched";
    ASSERT_EQ(ombrelt_session_models(c.dir.c_str(), json, sizeof json, error, sizeof error),
              OMBRELT_SESSION_OK)
        << error;
    EXPECT_STREQ(json, c.json);
    EXPECT_STREQ(error, "");
  }
}

TEST(SessionModels, FoldersWithoutAUsableSetAreRefusedAlikeByTheQueryAndByOpen) {
  const std::string nowhere = "/nonexistent-ombrelt-models";
  const std::string file = models("identity") + "/umxl_vocals.onnx";
  const std::string empty = folder("empty", {});
  // A manifest speaks for the folder, whatever else lies in it.
  const std::string unknown = folder("unknown", {{"manifest.json", R"({"family":"nonesuch"})"},
                                                 {"umxl_vocals.onnx", "not a model"}});
  // Truncated JSON; only the start of the message is fixed, since the parser's own text follows
  // it.
  const std::string unreadable = folder("unreadable", {{"manifest.json", "{\"family\":"}});
  const std::string unnamed = folder("unnamed", {{"manifest.json", R"({"version":1})"}});
  const struct {
    std::string dir;
    std::string message_start;
  } cases[] = {
      {nowhere, "model folder " + nowhere + " does not exist"},
      {file, "model folder " + file + " is not a folder"},
      {empty, "model folder " + empty + " holds no stem model (umxl_vocals.onnx, "},
      {unknown, "model family nonesuch is not built in"},
      {unreadable, "cannot read " + unreadable + "/manifest.json: "},
      {unnamed, "cannot read " + unnamed + "/manifest.json: no \"family\" named"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    char json[256] = "untouched";
    char error[256] = "untouched";
    EXPECT_EQ(ombrelt_session_models(c.dir.c_str(), json, sizeof json, error, sizeof error),
              OMBRELT_SESSION_ERROR);
    // rfind from position 0 returns 0 only when error begins with message_start.
    EXPECT_EQ(std::string(error).rfind(c.message_start, 0), 0u) << error;
    // On failure nothing is written into the json buffer.
    EXPECT_STREQ(json, "untouched");

    ombrelt_session_options options{c.dir.c_str(), 0};
    char open_error[256] = "untouched";
    EXPECT_EQ(ombrelt_session_open(&options, open_error, sizeof open_error), nullptr);
    // Opening a session on the same folder must fail with exactly the message the query gave, not
    // just the same start.
    EXPECT_STREQ(open_error, error);
  }
}

TEST(SessionModels, RefusesArgumentsItCannotUse) {
  const std::string set = models("identity");
  // Sixteen bytes, too small for the identity set's answer, which gives the last case its "json
  // buffer too small".
  char json[16] = "untouched";
  char error[256];
  const struct {
    const char *dir;
    char *json;
    size_t size;
    const char *message;
  } cases[] = {
      {nullptr, json, sizeof json, "model_dir is empty"},
      {"", json, sizeof json, "model_dir is empty"},
      {set.c_str(), nullptr, 256, "json is null"},
      {set.c_str(), json, 0, "json is null"},
      {set.c_str(), json, sizeof json, "json buffer too small"},
  };
  // A null buffer and a size of 0 both count as "json is null".
  for (const auto &c : cases) {
    EXPECT_EQ(ombrelt_session_models(c.dir, c.json, c.size, error, sizeof error),
              OMBRELT_SESSION_ERROR);
    EXPECT_STREQ(error, c.message);
    // The json buffer stays "untouched" in every case, even when only its size is wrong, so no
    // partial answer is written.
    EXPECT_STREQ(json, "untouched");
  }
  // Without an error buffer the failure is still reported by the status.
  EXPECT_EQ(ombrelt_session_models("", json, sizeof json, nullptr, 0), OMBRELT_SESSION_ERROR);
}

}  // namespace
