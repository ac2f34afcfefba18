/*
 * Runs parse_ensemble_spec over a table of models strings and checks either the parts it returns,
 * in order and with their weights, or the exact message it leaves in g_err together with a return
 * of -1. Folders whose names hold '+' and ':' are made under a temporary directory before the
 * table, and "@" in a case stands for that directory, so cases can check that such a folder name
 * is kept whole as one set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "session/ensemble_spec.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

struct SpecCase {
  const char *name;
  std::string models;                 // "@" stands for the test's folder
  std::vector<EnsemblePart> parts;    // expected, when message is empty
  std::string message;                // expected failure
};

// Replaces every '@' in turn, searching again from the start after each replacement; with folder
// /tmp/t, "@/colon:x+b" becomes "/tmp/t/colon:x+b".
std::string with_folder(std::string text, const std::string &folder) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, folder);
  return text;
}

TEST(EnsembleSpec, SplitsSetsAndWeightsAndRefusesWhatIsNotOne) {
  TempDir tmp;
  // Folders whose names hold the separators.
  std::filesystem::create_directories(tmp / "plus+name");
  std::filesystem::create_directories(tmp / "colon:2");
  std::filesystem::create_directories(tmp / "colon:x");
  // Nine parts, one more than the eight that eight_sets shows are accepted.
  const std::string nine = "a+a+a+a+a+a+a+a+a";
  const std::vector<SpecCase> cases = {
      {"one_set", "umxl", {{"umxl", 1.0}}, ""},
      {"two_sets", "a+b", {{"a", 1.0}, {"b", 1.0}}, ""},
      {"weights", "a:2+b:1", {{"a", 2.0}, {"b", 1.0}}, ""},
      {"decimal_weights", "a:0.25+b:.5+c:1e1", {{"a", 0.25}, {"b", 0.5}, {"c", 10.0}}, ""},
      {"one_weight", "a+b:3", {{"a", 1.0}, {"b", 3.0}}, ""},
      {"a_set_twice", "a+a:2", {{"a", 1.0}, {"a", 2.0}}, ""},
      {"eight_sets", "a+a+a+a+a+a+a+a", std::vector<EnsemblePart>(8, {"a", 1.0}), ""},
      {"folder_with_plus", "@/plus+name", {{"@/plus+name", 1.0}}, ""},
      {"folder_with_colon", "@/colon:2", {{"@/colon:2", 1.0}}, ""},
      {"folder_with_colon_in_ensemble", "@/colon:x+b", {{"@/colon:x", 1.0}, {"b", 1.0}}, ""},
      {"folder_with_colon_and_weight", "@/colon:x:3+b", {{"@/colon:x", 3.0}, {"b", 1.0}}, ""},
      {"nothing", "", {}, "empty set name in ''"},
      {"empty_last", "a+", {}, "empty set name in 'a+'"},
      {"empty_first", "+a", {}, "empty set name in '+a'"},
      {"empty_middle", "a++b", {}, "empty set name in 'a++b'"},
      {"weight_alone", "a+:2", {}, "empty set name in 'a+:2'"},
      {"no_weight", "a:+b",
       {}, "bad weight '' of set 'a' in 'a:+b': a weight is a positive number"},
      {"word_weight", "a:x+b",
       {}, "bad weight 'x' of set 'a' in 'a:x+b': a weight is a positive number"},
      {"zero_weight", "a:0+b",
       {}, "bad weight '0' of set 'a' in 'a:0+b': a weight is a positive number"},
      {"negative_weight", "a:-1+b",
       {}, "bad weight '-1' of set 'a' in 'a:-1+b': a weight is a positive number"},
      {"infinite_weight", "a:inf",
       {}, "bad weight 'inf' of set 'a' in 'a:inf': a weight is a positive number"},
      {"overflowing_weight", "a:1e999",
       {}, "bad weight '1e999' of set 'a' in 'a:1e999': a weight is a positive number"},
      {"weight_with_space", "a: 2",
       {}, "bad weight ' 2' of set 'a' in 'a: 2': a weight is a positive number"},
      {"weight_with_tail", "a:2x",
       {}, "bad weight '2x' of set 'a' in 'a:2x': a weight is a positive number"},
      {"nine_sets", nine, {}, "'" + nine + "' combines 9 sets; at most 8 can be combined"},
  };
  for (const SpecCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each parse so that g_err, compared exactly on failure and shown on success,
    // holds only this case's message.
    clear_err();
    std::vector<EnsemblePart> parts;
    const int rc = parse_ensemble_spec(with_folder(c.models, tmp.path()).c_str(), &parts);
    if (!c.message.empty()) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(std::string(g_err), c.message);
      continue;
    }
    ASSERT_EQ(rc, 0) << g_err;
    ASSERT_EQ(parts.size(), c.parts.size());
    // Expected set names go through with_folder too, since they hold "@" just as the input does.
    for (size_t i = 0; i < parts.size(); i++) {
      EXPECT_EQ(parts[i].set, with_folder(c.parts[i].set, tmp.path())) << i;
      // Exact comparison of doubles holds here because every expected weight, such as 0.25 or 10.0
      // from "1e1", is exactly representable.
      EXPECT_EQ(parts[i].weight, c.parts[i].weight) << i;
    }
  }
}

}  // namespace
