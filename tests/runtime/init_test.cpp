/*
 * Tests how ombrelt_init and ombrelt_cleanup drive the library's globals: the environment, memory
 * info and allocator handles, the N_STEMS sessions from umx_process_sessions, g_ready and the
 * error text in g_err. Two helpers judge the whole set of handles at once, so a load that stops
 * halfway fails both checks. Tests cover a first load, a second init that returns 0 without
 * reloading, repeated cleanup, reloading from another folder, a host's own runtime environment,
 * and each failure case, which must leave nothing held and still allow a later successful init.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "families/umx/umx_models.h"
#include "frame/frame.h"
#include "ombrelt.h"
#include "support/test_support.h"

namespace {

using testing_support::models;

// True when each of the N_STEMS sessions is null and neither g_env nor g_mem is set.
bool no_handle_held() {
  for (OrtSession *s : std::span(umx_process_sessions(), N_STEMS))
    if (s) return false;
  return !g_env && !g_mem;
}

// The reverse check, which also needs g_alloc; a state with only some sessions loaded passes
// neither helper.
bool all_handles_held() {
  for (OrtSession *s : std::span(umx_process_sessions(), N_STEMS))
    if (!s) return false;
  return g_env && g_mem && g_alloc;
}

// Every test starts and ends without a loaded runtime.
class RuntimeInit : public ::testing::Test {
 protected:
  // Cleaning up in SetUp too means a test starts unloaded even if an earlier test in the same
  // process left the runtime loaded.
  void SetUp() override { ombrelt_cleanup(); }
  void TearDown() override { ombrelt_cleanup(); }
};

TEST_F(RuntimeInit, LoadsAllModelsAndClearsTheError) {
  // Seeds an old message so the empty g_err below shows that a successful init clears it.
  set_err("stale failure");
  ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << g_err;
  EXPECT_STREQ(g_err, "");
  EXPECT_EQ(g_ready, 1);
  EXPECT_TRUE(all_handles_held());
}

TEST_F(RuntimeInit, SecondInitReturnsAtOnceWithoutLookingAtItsArgument) {
  ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << g_err;
  OrtSession *first = umx_process_sessions()[0];
  set_err("left alone");
  // Once loaded, a null argument and a set that fails elsewhere both get 0, and the unchanged
  // first session shows nothing was loaded again.
  EXPECT_EQ(ombrelt_init(nullptr), 0);
  EXPECT_EQ(ombrelt_init(models("missing_bass").c_str()), 0);
  EXPECT_STREQ(g_err, "left alone");
  EXPECT_EQ(umx_process_sessions()[0], first);
}

TEST_F(RuntimeInit, CleanupBeforeInitAndTwiceIsHarmless) {
  ombrelt_cleanup();
  ombrelt_cleanup();
  EXPECT_EQ(g_ready, 0);
  EXPECT_TRUE(no_handle_held());

  ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << g_err;
  ombrelt_cleanup();
  ombrelt_cleanup();
  EXPECT_EQ(g_ready, 0);
  EXPECT_TRUE(no_handle_held());
}

TEST_F(RuntimeInit, InitAfterCleanupLoadsAgain) {
  ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << g_err;
  ombrelt_cleanup();
  ASSERT_EQ(ombrelt_init(models("gain2").c_str()), 0) << g_err;
  EXPECT_TRUE(all_handles_held());
  // The second directory is the one in use.
  static float in[MODEL_BLOCK_FLOATS], out[MODEL_BLOCK_FLOATS];
  // Static arrays start zeroed and stay off the stack; getting 3.0 back from 1.5 shows the gain2
  // models are the ones in use.
  in[7] = 1.5f;
  ASSERT_EQ(run_stem_model(umx_process_sessions()[0], in, out, ENGINE_CONTEXTS), 0) << g_err;
  EXPECT_EQ(out[7], 3.0f);
}

TEST_F(RuntimeInit, DirectoryWithTrailingSlash) {
  ASSERT_EQ(ombrelt_init((models("identity") + "/").c_str()), 0) << g_err;
  EXPECT_TRUE(all_handles_held());
}

// The runtime keeps one environment per process, so a host that made its
// own first hands ours its settings: the models must still load and run.
TEST_F(RuntimeInit, LoadsBesideAHostsOwnEnvironment) {
  const OrtApi *ort = ort_api();
  OrtEnv *host_env = nullptr;
  ASSERT_EQ(ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "host", &host_env), nullptr);
  // The error and the run result are saved before cleanup and ReleaseEnv, so the host environment
  // is released even when a later ASSERT returns early; the model runs only if init returned 0.
  const int rc = ombrelt_init(models("gain2").c_str());
  std::string error = g_err;
  static float in[MODEL_BLOCK_FLOATS], out[MODEL_BLOCK_FLOATS];
  in[3] = 2.0f;
  const int run = rc == 0 ? run_stem_model(umx_process_sessions()[2], in, out, ENGINE_CONTEXTS) : -1;
  ombrelt_cleanup();
  ort->ReleaseEnv(host_env);
  ASSERT_EQ(rc, 0) << error;
  EXPECT_EQ(run, 0) << g_err;
  EXPECT_EQ(out[3], 4.0f);
}

struct FailCase {
  const char *set;  // null: pass a null model_dir
  const char *message;
  bool whole;  // message is the whole text, not only its start
};

TEST_F(RuntimeInit, FailuresReleaseEverythingAndAllowAFreshStart) {
  const FailCase cases[] = {
      {nullptr, "model_dir is empty", true},
      {"", "model_dir is empty", true},
      {"missing_bass", "OrtCreateSession: ", false},
      {"no_such_set", "OrtCreateSession: ", false},
      {"wrong_input_name", "warmup OrtRun: ", false},
      {"wrong_shape", "warmup OrtRun: ", false},
      {"short_output", "warmup out ptr: output 0 holds 204900 values, expected 409800", true},
      {"double_output", "warmup out ptr: output 0 is not float32", true},
  };
  for (const FailCase &c : cases) {
    // A null set passes a null pointer and an empty set passes an empty string, and both expect
    // "model_dir is empty".
    std::string dir = c.set && *c.set ? models(c.set) : "";
    const char *arg = c.set ? dir.c_str() : nullptr;
    SCOPED_TRACE(c.set ? c.set : "(null)");
    set_err("previous");
    EXPECT_EQ(ombrelt_init(arg), -1);
    // When only the prefix is fixed, rfind(prefix, 0) == 0 checks that g_err starts with it.
    if (c.whole)
      EXPECT_STREQ(g_err, c.message);
    else
      EXPECT_EQ(std::string(g_err).rfind(c.message, 0), 0u) << g_err;
    EXPECT_EQ(g_ready, 0);
    EXPECT_TRUE(no_handle_held());
  }
  // A clean load after every failure shows that none of the failures left state behind.
  ASSERT_EQ(ombrelt_init(models("identity").c_str()), 0) << g_err;
  EXPECT_TRUE(all_handles_held());
}

// A manifest names the folder's family, whatever stem models lie beside it.
TEST_F(RuntimeInit, AFolderWhoseManifestNamesAnotherFamilyIsRefused) {
  const std::string dir = testing::TempDir() + "ombrelt-init-manifest";
  // Removing the folder first lets a rerun start from a fresh copy of the identity models.
  std::filesystem::remove_all(dir);
  std::filesystem::copy(models("identity"), dir);
  std::ofstream(dir + "/manifest.json") << R"({"family":"nonesuch","version":1})";
  EXPECT_EQ(ombrelt_init(dir.c_str()), -1);
  EXPECT_STREQ(g_err, "model family nonesuch is not built in");
  EXPECT_EQ(g_ready, 0);
  EXPECT_TRUE(no_handle_held());
}

}  // namespace
