// A bag's members load when a separation first needs them: what a request
// starts opens the members that weigh one of its stems, and only those.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "families/factory.h"
#include "frame/frame.h"
#include "stems.h"
#include "support/test_support.h"

namespace {

constexpr unsigned bit(int output) { return 1u << output; }

TEST(HtdemucsMembers, ARequestLoadsTheMembersOfItsStems) {
  struct MembersCase {
    const char *set;
    unsigned outputs;
    int at_open;  // loaded when the set opens
    int after;    // loaded once the request started
  };
  // htdemucs-reduced-bag: four members, each weighing one source alone.
  // htdemucs-bag: the first weighs every source (so it loads with the
  // set), the second vocals only.
  const MembersCase cases[] = {
      {"htdemucs-reduced-bag", bit(OUT_VOCALS), 0, 1},
      {"htdemucs-reduced-bag", bit(OUT_BASS) | bit(OUT_DRUMS), 0, 2},
      {"htdemucs-reduced-bag", bit(OUT_INSTRUMENTAL), 0, 3},
      {"htdemucs-reduced-bag", (1u << N_OUTPUTS) - 1, 0, 4},
      {"htdemucs-bag", bit(OUT_BASS), 1, 1},
      {"htdemucs-bag", bit(OUT_VOCALS), 1, 2},
      {"htdemucs-reduced", bit(OUT_OTHER), 1, 1},
  };
  for (const MembersCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.set << " outputs " << c.outputs);
    std::unique_ptr<ModelFamily> family =
        open_family(testing_support::models(c.set).c_str(), 1, false);
    ASSERT_NE(family, nullptr) << g_err;
    EXPECT_EQ(family->members_loaded(), c.at_open);
    FamilyRequest request;
    request.outputs = c.outputs;
    const TrackStatistics stats;
    // Twice: a member loads once.
    for (int round = 0; round < 2; round++) {
      ASSERT_NE(family->start(request, &stats), nullptr) << g_err;
      EXPECT_EQ(family->members_loaded(), c.after);
    }
  }
}

}  // namespace
