// ombrelt_session_set_overlap: the values it takes, and the families that
// refuse a separation with an overlap they do not have.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "session/session_fixture.h"

namespace {

using session_testing::open_session;
using session_testing::Stems;

// Separates a second of quiet noise into memory; the call's status.
int separate(ombrelt_session *s) {
  std::vector<float> x(2 * 44100);
  // Each sample is 0.01 times a value from 0 to 12, less 0.06, so it lies between -0.06 and 0.06;
  // sample 1 gives 7919 % 13 = 2 and so -0.04.
  for (std::size_t i = 0; i < x.size(); i++) x[i] = 0.01f * (float)((i * 7919) % 13) - 0.06f;
  ombrelt_input in{};
  in.samples = x.data();
  in.frames = 44100;
  in.channels = 2;
  in.sample_rate = 44100;
  ombrelt_stems *stems = nullptr;
  const int rc = ombrelt_session_separate_to_memory(s, &in, nullptr, &stems, nullptr);
  Stems owned(stems);
  // The status and the returned stems must agree: a failing call hands back no stems, and a
  // succeeding one hands back stems.
  EXPECT_EQ(rc == OMBRELT_SESSION_OK, stems != nullptr);
  return rc;
}

TEST(SessionOverlap, TakesZeroToFourAndKeepsTheSettingOnARefusal) {
  auto s = open_session("identity");
  ASSERT_TRUE(s);
  struct Case {
    int overlap;
    int status;
  };
  const Case cases[] = {{0, OMBRELT_SESSION_OK},     {1, OMBRELT_SESSION_OK},
                        {4, OMBRELT_SESSION_OK},     {5, OMBRELT_SESSION_ERROR},
                        {-1, OMBRELT_SESSION_ERROR}, {INT_MIN, OMBRELT_SESSION_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.overlap);
    // Resetting to 0 before each case checks a refused value against a known setting, not the one
    // the previous case left.
    ASSERT_EQ(ombrelt_session_set_overlap(s.get(), 0), OMBRELT_SESSION_OK);
    EXPECT_EQ(ombrelt_session_set_overlap(s.get(), c.overlap), c.status);
    EXPECT_STREQ(ombrelt_session_last_error(s.get()),
                 c.status == OMBRELT_SESSION_OK ? "" : "overlap must be 0 to 4");
    // A refused value leaves 0, which every family takes.
    if (c.status != OMBRELT_SESSION_OK) {
      // The identity set refuses any non-zero overlap, as the next test shows, so this success
      // shows that the refused value was not kept.
      EXPECT_EQ(separate(s.get()), OMBRELT_SESSION_OK) << ombrelt_session_last_error(s.get());
    }
  }
  // A null session is refused with an error status.
  EXPECT_EQ(ombrelt_session_set_overlap(nullptr, 2), OMBRELT_SESSION_ERROR);
}

TEST(SessionOverlap, FamiliesWithoutItRefuseANonZeroOverlap) {
  struct Case {
    const char *set;
    const char *error;
  };
  const Case cases[] = {{"identity", "umx models do not support overlap"},
                        {"htdemucs-wave", "htdemucs models do not support overlap"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    auto s = open_session(c.set);
    ASSERT_TRUE(s);
    // The setter takes 2 here; the refusal comes only when a separation runs.
    ASSERT_EQ(ombrelt_session_set_overlap(s.get(), 2), OMBRELT_SESSION_OK);
    EXPECT_EQ(separate(s.get()), OMBRELT_SESSION_ERROR);
    EXPECT_STREQ(ombrelt_session_last_error(s.get()), c.error);
    // Their sets say so without loading.
    char json[512];
    ASSERT_EQ(ombrelt_session_models((std::string(OMBRELT_TEST_MODELS) + "/" + c.set).c_str(),
                                     json, sizeof json, nullptr, 0),
              OMBRELT_SESSION_OK);
    // The set's description has no overlap member, so a caller can tell before opening a session.
    EXPECT_EQ(std::string(json).find("overlap"), std::string::npos) << json;
    // Back at 0, the same session separates again, so the refusal leaves it usable.
    ASSERT_EQ(ombrelt_session_set_overlap(s.get(), 0), OMBRELT_SESSION_OK);
    EXPECT_EQ(separate(s.get()), OMBRELT_SESSION_OK) << ombrelt_session_last_error(s.get());
  }
}

}  // namespace
