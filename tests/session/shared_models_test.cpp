// Sessions that share one models handle: what they separate, how the handle
// goes, and a bag's member that cannot load when a separation needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using session_testing::Models;
using session_testing::open_models;
using session_testing::open_session;
using session_testing::output;
using session_testing::separate_file_to_memory;
using session_testing::Session;
using session_testing::Stems;
using testing_support::media;
using testing_support::models;

Session open_on(ombrelt_models *m) {
  char error[256];
  Session s(ombrelt_session_open_on(m, error, sizeof error));
  EXPECT_TRUE(s) << error;
  return s;
}

// Every output of a separation into memory, in order (empty ones for the
// outputs not asked for).
std::vector<std::vector<float>> outputs(const Stems &stems) {
  std::vector<std::vector<float>> all;
  if (!stems) return all;
  for (int o = 0; o < OMBRELT_OUTPUT_COUNT; o++) all.push_back(output(*stems, o));
  return all;
}

std::vector<std::vector<float>> separate(ombrelt_session *s, const std::string &file,
                                         unsigned outputs_asked = 0) {
  ombrelt_separate_options o{};
  o.outputs = outputs_asked;
  return outputs(separate_file_to_memory(s, file, &o));
}

// Sessions on one handle, separating at the same time on as many threads,
// give what a session with models of its own gives for each file alone: nothing of one
// separation leaks into another through the models they share (the bag's
// members, opened as the first separations need them, included).
TEST(SharedModels, SessionsOnOneHandleOnThreadsGiveWhatOwnSessionsGive) {
  struct SetCase {
    const char *set;
    int threads;
  };
  const SetCase cases[] = {{"stem_gains", 0}, {"stem_gains", 2}, {"htdemucs-reduced-bag", 0}};
  const std::string files[] = {media("stereo_4410.wav"), media("stereo_22050_1s.wav"),
                               media("stereo_8000_1s.wav")};
  constexpr int N = 3;
  for (const SetCase &c : cases) {
    SCOPED_TRACE(c.set);
    std::vector<std::vector<float>> alone[N];
    {
      auto own = open_session(c.set, c.threads);
      ASSERT_TRUE(own);
      for (int i = 0; i < N; i++) {
        alone[i] = separate(own.get(), files[i]);
        ASSERT_EQ(alone[i].size(), (size_t)OMBRELT_OUTPUT_COUNT);
      }
    }

    Models shared = open_models(models(c.set), c.threads);
    ASSERT_TRUE(shared);
    std::vector<std::vector<float>> together[N];
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
      threads.emplace_back([&, i] {
        auto s = open_on(shared.get());
        if (s) together[i] = separate(s.get(), files[i]);
      });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < N; i++) EXPECT_EQ(together[i], alone[i]) << files[i];
  }
}

// The handle's creator and its sessions let go in any order; the models
// stay as long as one of them holds them (a sanitizer build sees a use
// after free or a second free), and the sessions left keep separating.
TEST(SharedModels, AnyOrderOfReleasingTheHandleAndClosingItsSessions) {
  const std::string file = media("stereo_44k_2s.wav");
  std::vector<std::vector<float>> expected;
  {
    auto own = open_session("stem_gains");
    ASSERT_TRUE(own);
    expected = separate(own.get(), file, OMBRELT_OUTPUT_VOCALS);
  }
  // 0: the creator releases; 1, 2: a session closes.
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    ombrelt_models *m = open_models(models("stem_gains")).release();
    ASSERT_TRUE(m);
    Session sessions[2] = {open_on(m), open_on(m)};
    for (int event : order) {
      if (event == 0)
        ombrelt_models_release(m);
      else
        sessions[event - 1].reset();
      for (Session &s : sessions) {
        if (!s) continue;
        EXPECT_EQ(separate(s.get(), file, OMBRELT_OUTPUT_VOCALS), expected);
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(SharedModels, RefusalsSayWhy) {
  const std::string missing = testing_support::TempDir() / "none";
  const std::string set = models("stem_gains");
  struct OpenCase {
    const char *models;
    int threads;
    std::string error;
  };
  const OpenCase cases[] = {
      {nullptr, 0, "models is empty"},
      {"", 0, "models is empty"},
      {missing.c_str(), 0, "model folder " + missing + " does not exist"},
      {set.c_str(), 65, "threads must be 0 to 64"},
      {set.c_str(), -1, "threads must be 0 to 64"},
  };
  for (const OpenCase &c : cases) {
    ombrelt_models_options options{};
    options.threads = c.threads;
    char error[512] = "untouched";
    ombrelt_models *m = ombrelt_models_open(c.models, &options, error, sizeof error);
    EXPECT_EQ(m, nullptr) << c.error;
    ombrelt_models_release(m);
    EXPECT_EQ(error, c.error);
  }
  char error[64] = "untouched";
  EXPECT_EQ(ombrelt_session_open_on(nullptr, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "models is null");
  EXPECT_STREQ(ombrelt_models_describe(nullptr), "{}");
}

// The handle describes its set as the query describes the set's folder: a
// partial umx set's stems, a bag's family.
TEST(SharedModels, DescribesItsSetAsTheFolderQueryDoes) {
  for (const char *set : {"missing_bass", "htdemucs-bag"}) {
    SCOPED_TRACE(set);
    char json[512], error[512];
    ASSERT_EQ(ombrelt_session_models(models(set).c_str(), json, sizeof json, error, sizeof error),
              OMBRELT_SESSION_OK)
        << error;
    Models m = open_models(models(set));
    ASSERT_TRUE(m);
    EXPECT_STREQ(ombrelt_models_describe(m.get()), json);
  }
}

// A bag member opens when a separation first needs it: a member file spoilt
// after the set opened fails the separations that need it, with the reason,
// and no other; once the file is whole again, the next one succeeds. (The
// stand-in bag's second member weighs vocals only.)
TEST(SharedModels, ABagMemberThatCannotLoadFailsTheSeparationsThatNeedIt) {
  const std::string file = media("stereo_44k_2s.wav");
  struct Damage {
    const char *name;
    const char *replacement;  // a set's member file copied over it, or null for garbage
    std::string error_start;
  };
  testing_support::TempDir dir;
  const std::string member = dir / "second.onnx";
  const Damage damages[] = {
      {"not a model", nullptr, "OrtCreateSession: "},
      {"not a converted graph", "htdemucs-misnamed/misnamed.onnx",
       member + ": has no output \"wave_out\""},
  };
  fs::copy(models("htdemucs-bag"), dir.path());
  const fs::path whole = dir / "second.whole";
  fs::copy_file(member, whole);
  std::vector<std::vector<float>> expected;
  {
    Models m = open_models(dir.path());
    auto s = open_on(m.get());
    ASSERT_TRUE(s);
    expected = separate(s.get(), file);
  }
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    Models m = open_models(dir.path());
    auto s = open_on(m.get());
    ASSERT_TRUE(s);
    if (d.replacement)
      fs::copy_file(fs::path(models("")) / d.replacement, member,
                    fs::copy_options::overwrite_existing);
    else
      std::ofstream(member, std::ios::binary | std::ios::trunc) << "spoilt";

    ombrelt_input in{};
    in.path = file.c_str();
    ombrelt_stems *stems = nullptr;
    for (unsigned asked : {OMBRELT_OUTPUT_VOCALS, 0u}) {
      ombrelt_separate_options o{};
      o.outputs = asked;
      EXPECT_EQ(ombrelt_session_separate_to_memory(s.get(), &in, &o, &stems, nullptr),
                OMBRELT_SESSION_ERROR);
      EXPECT_EQ(stems, nullptr);
      const std::string error = ombrelt_session_last_error(s.get());
      EXPECT_EQ(error.substr(0, d.error_start.size()), d.error_start) << error;
    }
    // Without vocals the second member does not run.
    EXPECT_FALSE(separate(s.get(), file, OMBRELT_OUTPUT_BASS).empty());

    fs::copy_file(whole, member, fs::copy_options::overwrite_existing);
    EXPECT_EQ(separate(s.get(), file), expected);
  }
}

}  // namespace
