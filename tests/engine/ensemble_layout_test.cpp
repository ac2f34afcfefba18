// The outputs of several sets together: their stems by name in the order the
// sets first name them, the instrumental mix only where a set makes one, and
// which outputs each set makes of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ensemble_layout.h"
#include "families/family.h"
#include "frame/frame.h"

namespace {

// A set that is only its stems (none of its models are ever run here).
class NamedStems final : public ModelFamily {
 public:
  // Each name becomes the set's next stem in order; a failed add is reported but construction goes
  // on.
  NamedStems(const std::vector<std::string> &names, uint32_t available) : available_(available) {
    for (const std::string &name : names) EXPECT_TRUE(layout_.add(name.c_str())) << name;
  }
  const char *name() const override { return "named"; }
  // None of these are ever called in a run: no plan, no run, no model check.
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &) const override { return nullptr; }
  const StemLayout &stems() const override { return layout_; }
  uint32_t stems_available() const override { return available_; }
  const char *const *options() const override { return NONE; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return false; }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &, const TrackStatistics *) const override {
    return nullptr;
  }

 private:
  // An empty option list, ended by its null.
  static constexpr const char *NONE[] = {nullptr};
  StemLayout layout_;
  uint32_t available_;
};

struct SetStems {
  std::vector<std::string> names;
  // Bit i stands for the set's own stem i; the default holds the models for every stem.
  uint32_t available = ~0u;
};

std::vector<std::string> outputs_of(const StemLayout &layout) {
  std::vector<std::string> names;
  // Output names in the layout's order, the mix included where there is one.
  for (int o = 0; o < layout.outputs(); o++) names.push_back(layout.output_name(o));
  return names;
}

TEST(EnsembleLayout, UnitesTheSetsStemsByNameAndKeepsTheMixOfASetThatMakesOne) {
  std::vector<std::string> seventeen;
  // 17 distinct names split 9 and 8: each set fits a layout on its own, and only together do they
  // pass the 16 the message names.
  for (int s = 0; s < 17; s++) seventeen.push_back("s" + std::to_string(s));
  const std::vector<std::string> first(seventeen.begin(), seventeen.begin() + 9);
  const std::vector<std::string> rest(seventeen.begin() + 9, seventeen.end());
  struct Case {
    const char *name;
    std::vector<SetStems> sets;
    std::vector<std::string> outputs;  // expected
    std::string message;               // expected failure
  };
  const std::vector<Case> cases = {
      {"one set keeps its own",
       {{{"drums", "bass", "other", "vocals"}}},
       {"drums", "bass", "other", "vocals", "instrumental"},
       ""},
      {"first appearance, each name once",
       {{{"drums", "bass", "other", "vocals", "guitar", "piano"}},
        {{"vocals", "other", "bass", "drums"}}},
       {"drums", "bass", "other", "vocals", "guitar", "piano", "instrumental"},
       ""},
      {"vocals of one set and the rest of another make no mix",
       {{{"vocals"}}, {{"drums", "bass"}}},
       {"vocals", "drums", "bass"},
       ""},
      {"a set's own stem named instrumental",
       {{{"vocals", "instrumental"}}, {{"vocals", "drums"}}},
       {"vocals", "instrumental", "drums"},
       ""},
      {"more stems than a layout holds", {{first}, {rest}}, {}, "the sets name more than 16 stems together"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<NamedStems>> families;
    std::vector<EngineMember> members;
    for (const SetStems &set : c.sets) {
      families.push_back(std::make_unique<NamedStems>(set.names, set.available));
      members.push_back({families.back().get(), 1.0});
    }
    StemLayout layout;
    // Cleared first, so g_err below holds only what this call reports.
    clear_err();
    const int rc = ensemble_layout(members.data(), (int)members.size(), &layout);
    if (!c.message.empty()) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(std::string(g_err), c.message);
      continue;
    }
    // On an unexpected failure the message is shown.
    ASSERT_EQ(rc, 0) << g_err;
    EXPECT_EQ(outputs_of(layout), c.outputs);
  }
}

TEST(EnsembleLayout, ASetMakesTheOutputsItNamesAndHoldsTheModelsFor) {
  // A umx-like set without its bass model, beside a set of its own order.
  const NamedStems partial({"vocals", "other", "bass", "drums"}, 0b1011);
  const NamedStems six({"drums", "bass", "other", "vocals", "guitar", "piano"}, 0b111111);
  const EngineMember members[] = {{&six, 1.0}, {&partial, 1.0}};
  StemLayout layout;
  ASSERT_EQ(ensemble_layout(members, 2, &layout), 0);
  // Asks for every output the layout holds.
  const uint32_t every = layout.all_outputs();
  // In the partial set's own indices: vocals 0, other 1, drums 3; its mix
  // (4) needs bass.
  EXPECT_EQ(outputs_made(partial, layout, every), 0b01011u);
  // Six stems and the mix, seven bits.
  EXPECT_EQ(outputs_made(six, layout, every), 0b1111111u);
  // A name the set does not make maps to -1; drums maps to the set's own index 3, not to its place
  // in the united layout.
  EXPECT_EQ(family_output(partial, layout, layout.find("guitar")), -1);
  EXPECT_EQ(family_output(partial, layout, layout.find("drums")), 3);
}

}  // namespace
