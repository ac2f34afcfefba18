// The outputs a set's stems make: the instrumental mix only where it means
// something, and the stems it is made of.
#include "stem_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stems.h"

namespace {

TEST(StemLayout, TheInstrumentalIsEveryStemButVocalsWhereThereIsOne) {
  const struct {
    std::vector<const char *> stems;
    std::vector<std::string> outputs;
    uint32_t mix;  // the stems summed into the instrumental
  } cases[] = {
      {{"drums", "bass", "other", "vocals", "guitar", "piano"},
       {"drums", "bass", "other", "vocals", "guitar", "piano", "instrumental"},
       0b110111},
      {{"vocals", "accompaniment"}, {"vocals", "accompaniment", "instrumental"}, 0b10},
      // Nothing to mix: vocals alone, or no vocals to leave out.
      {{"vocals"}, {"vocals"}, 0},
      {{"drums", "bass"}, {"drums", "bass"}, 0},
      // A set's own stem of that name is not shadowed by the mix.
      {{"vocals", "instrumental"}, {"vocals", "instrumental"}, 0},
  };
  for (const auto &c : cases) {
    StemLayout layout;
    for (const char *name : c.stems) ASSERT_TRUE(layout.add(name)) << name;
    std::vector<std::string> outputs;
    for (int o = 0; o < layout.outputs(); o++) outputs.push_back(layout.output_name(o));
    EXPECT_EQ(outputs, c.outputs);
    const bool mixed = c.mix != 0;
    EXPECT_EQ(layout.instrumental, mixed);
    if (mixed) {
      EXPECT_EQ(layout.accompaniment(), c.mix);
      EXPECT_EQ(layout.find("instrumental"), layout.count);
      EXPECT_EQ(layout.stems_needed(1u << layout.count), c.mix);
      EXPECT_EQ(layout.stems_needed(1u | 1u << layout.count), c.mix | 1u);
    }
  }
}

TEST(StemLayout, TheClassicLayoutIsTheOutputsOfTheSevenFunctions) {
  const StemLayout layout = classic_layout();
  ASSERT_EQ(layout.outputs(), N_OUTPUTS);
  for (int o = 0; o < N_OUTPUTS; o++) EXPECT_STREQ(layout.output_name(o), OUTPUT_NAMES[o]);
  EXPECT_EQ(layout.stems_needed(1u << OUT_INSTRUMENTAL), stems_needed(1u << OUT_INSTRUMENTAL));
}

TEST(StemLayout, RefusesNamesThatCannotNameAFileOrAreTaken) {
  StemLayout layout;
  ASSERT_TRUE(layout.add("vocals"));
  const std::string longest(STEM_NAME_SIZE - 1, 'a');
  ASSERT_TRUE(layout.add(longest.c_str()));
  for (const std::string &name : {std::string(""), std::string("Vocals"), std::string("a-b"),
                                  std::string("../x"), std::string("a,b"), std::string("vocals"),
                                  longest + "a"})
    EXPECT_FALSE(layout.add(name.c_str())) << name;
  EXPECT_EQ(layout.count, 2);
  for (int s = 2; s < MAX_SET_STEMS; s++) ASSERT_TRUE(layout.add(("s" + std::to_string(s)).c_str()));
  EXPECT_FALSE(layout.add("one_more"));
}

}  // namespace
