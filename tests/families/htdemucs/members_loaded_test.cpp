// A bag's members load when a separation first needs them: what a request
// starts opens the members that weigh one of its stems, and only those.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "families/factory.h"
#include "frame/frame.h"
#include "support/test_support.h"

namespace {

TEST(HtdemucsMembers, ARequestLoadsTheMembersOfItsStems) {
  struct MembersCase {
    const char *set;
    std::vector<const char *> outputs;  // by name: the set's own order is not the classic one
    int at_open;  // loaded when the set opens
    int after;    // loaded once the request started
  };
  // htdemucs-reduced-bag: four members, each weighing one source alone.
  // htdemucs-bag: the first weighs every source (so it loads with the
  // set), the second vocals only.
  const MembersCase cases[] = {
      {"htdemucs-reduced-bag", {"vocals"}, 0, 1},
      {"htdemucs-reduced-bag", {"bass", "drums"}, 0, 2},
      {"htdemucs-reduced-bag", {"instrumental"}, 0, 3},
      {"htdemucs-reduced-bag", {"vocals", "other", "bass", "drums", "instrumental"}, 0, 4},
      {"htdemucs-bag", {"bass"}, 1, 1},
      {"htdemucs-bag", {"vocals"}, 1, 2},
      {"htdemucs-reduced", {"other"}, 1, 1},
  };
  for (const MembersCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.set << " outputs " << c.outputs.size() << " from "
                                    << c.outputs.front());
    std::unique_ptr<ModelFamily> family =
        open_family(testing_support::models(c.set).c_str(), 1, false);
    ASSERT_NE(family, nullptr) << g_err;
    EXPECT_EQ(family->members_loaded(), c.at_open);
    FamilyRequest request;
    for (const char *name : c.outputs) {
      const int o = family->stems().find(name);
      ASSERT_GE(o, 0) << name;
      request.outputs |= 1u << o;
    }
    const TrackStatistics stats;
    // Twice: a member loads once.
    for (int round = 0; round < 2; round++) {
      ASSERT_NE(family->start(request, &stats), nullptr) << g_err;
      EXPECT_EQ(family->members_loaded(), c.after);
    }
  }
}

}  // namespace
