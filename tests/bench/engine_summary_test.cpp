// The benchmark's result lines, which carry the figures of one build's
// program to another's, and the comparison table made from them: a line
// misread or a run put in the wrong row would print a wrong figure as a
// measured one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "run_result.h"

namespace {

// A fixed, complete result in which only total_s and the peak vary. cpu_s is twice total_s. Stage
// s takes 0.1 * (s + 1) seconds, except the model stage at 3.5 s. The peak is given in MiB and
// stored in KiB. hwm_sep_kb is -1.
RunResult sample_result(double total_s, long hwm_mib) {
  RunResult r{};
  r.audio_s = 60.0;
  r.samples = 2646000;
  r.chunks = 12;
  r.model_chunks = 35;
  // "umx" is the family column the summary rows below expect.
  std::snprintf(r.family, sizeof r.family, "umx");
  r.load1 = 1.25;
  r.init_s = 0.5;
  r.total_s = total_s;
  r.cpu_s = 2 * total_s;
  for (int s = 0; s < STAGE_COUNT; s++) r.stage_s[s] = 0.1 * (s + 1);
  r.stage_s[STAGE_MODEL] = 3.5;
  r.rss_init_kb = 400 * 1024;
  r.rss_after_kb = 420 * 1024;
  r.hwm_kb = hwm_mib * 1024;
  r.hwm_sep_kb = -1;
  return r;
}

// snprintf cuts a name longer than its field instead of writing past it.
RunTags tags(const char *build, const char *set, const char *input) {
  RunTags t{};
  std::snprintf(t.build, sizeof t.build, "%s", build);
  std::snprintf(t.set, sizeof t.set, "%s", set);
  std::snprintf(t.input, sizeof t.input, "%s", input);
  return t;
}

// Captures what `print` writes by pointing it at a POSIX memory stream. `text` and `size` are
// valid only after fclose. Building the string from `size` keeps any NUL bytes, and the buffer is
// released with free.
std::string printed(void (*print)(FILE *, const void *), const void *what) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  print(f, what);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

// A capture-free lambda converts to the plain function pointer that `printed` takes, so the
// arguments travel in a struct behind the void pointer. A null `r` stands for a failed run.
std::string tagged_line(const RunTags &t, const RunResult *r) {
  struct Args {
    const RunTags *t;
    const RunResult *r;
  } args{&t, r};
  return printed(
      [](FILE *f, const void *a) {
        const Args *args = static_cast<const Args *>(a);
        print_tagged(f, *args->t, args->r);
      },
      &args);
}

// Same pattern for the summary. A null `order` leaves the choice of the base build to
// print_engine_summary.
std::string summary(const std::vector<TaggedRun> &runs, const char *order = nullptr) {
  struct Args {
    const std::vector<TaggedRun> *runs;
    const char *order;
  } args{&runs, order};
  return printed(
      [](FILE *f, const void *a) {
        const Args *args = static_cast<const Args *>(a);
        print_engine_summary(f, args->runs->data(), (int)args->runs->size(), args->order);
      },
      &args);
}

TEST(RunResultLine, ATaggedRunReadsBackAsWritten) {
  // Both a succeeded line and a failed one must parse back.
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "succeeded" : "failed");
    const RunResult r = sample_result(12.5, 700);
    // "setup" is a stage and "set" a tag: neither may be read as the other.
    const std::string line = tagged_line(tags("before", "htd-int8", "600s"), ok ? &r : nullptr);
    RunTags t{};
    RunResult back{};
    // Starts opposite to the expected value, so the EXPECT_EQ below proves that parse_tagged wrote
    // it.
    bool back_ok = !ok;
    ASSERT_TRUE(parse_tagged(line.c_str(), &t, &back_ok, &back)) << line;
    EXPECT_EQ(back_ok, ok);
    EXPECT_STREQ(t.build, "before");
    EXPECT_STREQ(t.set, "htd-int8");
    EXPECT_STREQ(t.input, "600s");
    // A failed line carries no figures, so only the tags are checked for it.
    if (!ok) continue;
    EXPECT_STREQ(back.family, "umx");
    EXPECT_EQ(back.model_chunks, 35);
    EXPECT_EQ(back.chunks, 12);
    EXPECT_EQ(back.hwm_kb, 700 * 1024);
    EXPECT_EQ(back.hwm_sep_kb, -1);
    EXPECT_DOUBLE_EQ(back.total_s, 12.5);
    EXPECT_DOUBLE_EQ(back.load1, 1.25);
    // Stage times are compared to within 1e-6 rather than exactly, unlike total_s and load1.
    for (int s = 0; s < STAGE_COUNT; s++) EXPECT_NEAR(back.stage_s[s], r.stage_s[s], 1e-6);
  }
}

TEST(RunResultLine, LinesThatAreNotWholeResultsAreRefused) {
  const RunResult r = sample_result(12.5, 700);
  const std::string good = tagged_line(tags("after", "bench", "60s"), &r);
  // Removes the token and everything after it up to and including the next space. For example,
  // "set=bench " is dropped whole, leaving one space between its neighbours.
  auto without = [&](const char *token) {
    std::string s = good;
    const size_t at = s.find(token);
    s.erase(at, s.find(' ', at) + 1 - at);
    return s;
  };
  // Each line below must be refused, whether it is not a result line, lacks a required field, or
  // has a tag value that is empty or 80 characters long.
  struct Case {
    const char *what;
    std::string line;
  } cases[] = {
      {"a progress line", "bench: bench models, input 60s ..."},
      {"no build tag", without("build=")},
      {"no set tag", without("set=")},
      {"no input tag", without("input=")},
      {"no family", without("family=")},
      {"no model chunks", without("model_chunks=")},
      {"no peak", without("hwm_kb=")},
      {"an empty tag", "failed build= set=bench input=60s\n"},
      {"a tag too long", "failed build=" + std::string(80, 'x') + " set=bench input=60s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunTags t{};
    RunResult back{};
    bool ok = false;
    EXPECT_FALSE(parse_tagged(c.line.c_str(), &t, &ok, &back)) << c.line;
  }
}

TEST(RunResultLine, AStageTheOtherLibraryLacksCountsAsUnmarked) {
  const RunResult r = sample_result(12.5, 700);
  std::string line = tagged_line(tags("before", "bench1", "60s"), &r);
  // The cut starts at the space before "write=" and searches from at + 1, so it stops before the
  // following field's space and the line keeps single spacing.
  const size_t at = line.find(" write=");
  line.erase(at, line.find(' ', at + 1) - at);
  RunTags t{};
  RunResult back{};
  bool ok = false;
  ASSERT_TRUE(parse_tagged(line.c_str(), &t, &ok, &back)) << line;
  // The missing stage reads back as 0.0 while the stages around it still parse.
  EXPECT_EQ(back.stage_s[STAGE_WRITE], 0.0);
  EXPECT_NEAR(back.stage_s[STAGE_MODEL], 3.5, 1e-6);
}

TEST(EngineSummary, SpreadAndComparisonRows) {
  auto run = [](const char *build, const char *set, const char *input, double total_s,
                long peak_mib) {
    // A succeeded run: tags, success flag, then the figures.
    TaggedRun t{tags(build, set, input), true, sample_result(total_s, peak_mib)};
    return t;
  };
  // A failed run has zeroed figures.
  TaggedRun failed{tags("after", "bench", "3600s"), false, {}};
  TaggedRun unmarked = run("before", "htd", "60s", 40.0, 1300);
  // A zero model stage is what the summary treats as having no marks for that stage, giving the
  // "n/a" columns below.
  unmarked.result.stage_s[STAGE_MODEL] = 0.0;
  // Worked figures for the first row: the last after/bench/60s run has total 10 s, so the speed is
  // 60/10 = 6.00, model s per chunk is 3.5/35 = 0.100, the share outside the model is (10 -
  // 3.5)/10 = 65.0%, and the peak is 730. The comparison row gives 12/10 = 1.20 and 730 - 700 =
  // +30. The 600 s row gives 120/60 = 2.00 and 760 - 800 = -40.
  const std::vector<TaggedRun> runs = {
      run("before", "bench", "60s", 12.0, 700),
      run("after", "bench", "60s", 6.0, 720),
      // A rerun appends: the later line counts.
      run("after", "bench", "60s", 30.0, 9999),
      run("after", "bench", "60s", 10.0, 730),
      run("before", "bench", "600s", 120.0, 800),  // 100 MiB above its 60 s
      run("after", "bench", "600s", 60.0, 760),    // 30 MiB above
      failed,
      unmarked,
  };
  const std::string text = summary(runs);
  struct Row {
    const char *what;
    const char *expected;
  } rows[] = {
      {"speed, model s per chunk, share outside, peak, load",
       "| bench | umx | after | 60s | 35 | 6.00 | 0.100 | 65.0% | 730 | 1.25 |"},
      {"a failed run is shown as such", "| bench | | after | 3600s | failed |"},
      {"no model figures without the stage's marks",
       "| htd | umx | before | 60s | 35 | 1.50 | n/a | n/a | 1300 | 1.25 |"},
      {"a spread beyond the goal", "| bench | before | 60s, 600s | 700 | 800 | 100 | **no** |"},
      {"a spread within it; the failed run left out",
       "| bench | after | 60s, 600s | 730 | 760 | 30 | yes |"},
      {"one input has no spread", "| htd | before | 60s | 1300 | 1300 | n/a (one input) |"},
      {"after against before", "| bench | 60s | after | 1.20 | 1.00 | +30 |"},
      {"after against before, longer song", "| bench | 600s | after | 2.00 | 1.00 | -40 |"},
  };
  for (const Row &row : rows) EXPECT_NE(text.find(row.expected), std::string::npos)
      << row.what << "\n" << text;
  // 9999 is the peak of the middle rerun, which the later line supersedes.
  EXPECT_EQ(text.find("9999"), std::string::npos) << "a superseded run was printed\n" << text;
}

TEST(EngineSummary, TheBuildsNamedFirstAreTheBase) {
  auto run = [](const char *build, const char *set, double total_s) {
    TaggedRun t{tags(build, set, "60s"), true, sample_result(total_s, 700)};
    return t;
  };
  // The after build's set came first in the file.
  const std::vector<TaggedRun> runs = {run("after", "bench", 6.0), run("before", "bench1", 12.0),
                                       run("after", "bench1", 10.0)};
  // With no order, the build of the first run in the list (after) is the base, so before/bench1
  // shows 10/12 = 0.83. Naming "before" first makes it the base, giving after at 12/10 = 1.20.
  struct Case {
    const char *order;
    const char *base;
    const char *row;
  } cases[] = {
      {nullptr, "against `after`", "| bench1 | 60s | before | 0.83 |"},
      {"before,after", "against `before`", "| bench1 | 60s | after | 1.20 |"},
      // Names without runs, and repeated ones, are passed over.
      {",gone,before,before", "against `before`", "| bench1 | 60s | after | 1.20 |"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.order ? c.order : "(no order)");
    const std::string text = summary(runs, c.order);
    EXPECT_NE(text.find(c.base), std::string::npos) << text;
    EXPECT_NE(text.find(c.row), std::string::npos) << text;
  }
}

}  // namespace
