/*
 * Tests InputTap, which reads one SampleSource once and gives its samples to several readers, each
 * of which must see the whole input in order. The parameterised test drives readers with fixed
 * read sizes in one of three orders. It checks every sample by its unique value and bounds the
 * tap's peak buffer by twice the widest gap between the fastest and slowest reader plus the
 * largest read. The failure test makes the source fail partway and checks that every reader gets
 * the samples before the failure, then the error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/input_tap.h"
#include "frame/frame.h"

namespace {

// Sample n of the test input: a value no other sample has, on both channels.
float value_of(int64_t n, int channel) { return (float)n + (channel ? 0.5f : 0.0f); }

// An input of `length` samples given in pieces of at most `piece`; with
// fail_at >= 0 its read fails once it has given that many.
struct CountingSource {
  int64_t length;
  int64_t piece;
  // A negative fail_at never fails; otherwise reads stop short at fail_at and every later read
  // fails. With length 10000, piece 700 and fail_at 2500, reads give 700, 700, 700 and 400
  // samples, then -1.
  int64_t fail_at = -1;
  int64_t at = 0;

  static int64_t read(void *self, float *dst, int64_t max) {
    auto &s = *static_cast<CountingSource *>(self);
    if (s.fail_at >= 0 && s.at >= s.fail_at) {
      set_err("disk gone");
      return -1;
    }
    const int64_t stop = s.fail_at >= 0 ? std::min(s.length, s.fail_at) : s.length;
    // A read gives at most max, at most one piece, and never past stop, so it returns 0 only at
    // the end of a source that does not fail.
    const int64_t n = std::min({max, s.piece, stop - s.at});
    for (int64_t i = 0; i < n; i++)
      for (int ch = 0; ch < 2; ch++) dst[2 * i + ch] = value_of(s.at + i, ch);
    s.at += n;
    return n;
  }
  static double progress(const void *self) {
    const auto &s = *static_cast<const CountingSource *>(self);
    return (double)s.at / (double)s.length;
  }
  // No rewind callback is given.
  SampleSource source() { return SampleSource{read, this, progress}; }
};

// Whether got holds samples from..from + got.size() / 2 of the input.
bool holds_input_from(const std::vector<float> &got, int64_t from) {
  // Compares exactly: value_of gives n and n + 0.5, which float holds exactly for every index
  // these tests use.
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != value_of(from + (int64_t)(i / 2), (int)(i % 2))) return false;
  return true;
}

// SlowestFirst always reads the reader furthest behind, RoundRobin takes turns, and
// OneAfterAnother reads each reader to its end before the next starts, which gives the widest
// spread.
enum class Order { SlowestFirst, RoundRobin, OneAfterAnother };

struct PaceCase {
  const char *name;
  std::vector<int64_t> reads;  // each reader's read size
  Order order;
  int64_t piece;  // of the source
};

// Named in test output by its name alone.
void PrintTo(const PaceCase &c, std::ostream *os) { *os << c.name; }

class Tap : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Tap, EveryReaderGetsTheWholeInputAndTheBufferFollowsTheirSpread) {
  const PaceCase &c = GetParam();
  // No read size or source piece in the cases divides 30011, so every reader ends on a short read.
  constexpr int64_t LENGTH = 30011;
  CountingSource source{LENGTH, c.piece};
  const int n = (int)c.reads.size();
  InputTap tap(source.source(), n);
  std::vector<SampleSource> readers;
  for (int r = 0; r < n; r++) readers.push_back(tap.reader(r));
  std::vector<int64_t> at(n, 0);
  std::vector<bool> ended(n, false);
  int64_t spread = 0;
  const int64_t largest_read = *std::max_element(c.reads.begin(), c.reads.end());
  // Runs until every reader has seen its end; in RoundRobin a turn that falls on an ended reader
  // is skipped.
  for (int turn = 0; std::count(ended.begin(), ended.end(), false) > 0; turn++) {
    int r = 0;
    if (c.order == Order::SlowestFirst) {
      // Picks the unended reader with the smallest position, replacing r while r itself has ended.
      for (int i = 0; i < n; i++)
        if (!ended[i] && (ended[r] || at[i] < at[r])) r = i;
    } else if (c.order == Order::RoundRobin) {
      r = turn % n;
      if (ended[r]) continue;
    } else {
      while (ended[r]) r++;
    }
    // Filled with -1, which no input sample holds, so a sample the reader counted but did not
    // write fails the check.
    std::vector<float> got(2 * (size_t)c.reads[r], -1.0f);
    const int64_t k = readers[r].read(readers[r].self, got.data(), c.reads[r]);
    ASSERT_GE(k, 0);
    if (k == 0) {
      ASSERT_EQ(at[r], LENGTH) << "reader " << r << " ended early";
      ended[r] = true;
      // The end stays the end.
      ASSERT_EQ(readers[r].read(readers[r].self, got.data(), c.reads[r]), 0);
      continue;
    }
    got.resize(2 * (size_t)k);
    ASSERT_TRUE(holds_input_from(got, at[r])) << "reader " << r << " at " << at[r];
    at[r] += k;
    const int64_t slowest = *std::min_element(at.begin(), at.end());
    // spread is the largest gap ever seen between the fastest and slowest positions; ended readers
    // stay at LENGTH.
    spread = std::max(spread, *std::max_element(at.begin(), at.end()) - slowest);
    ASSERT_LE(readers[r].progress(readers[r].self), 1.0);
  }
  EXPECT_EQ(source.at, LENGTH) << "the input is read once";
  EXPECT_LE(tap.peak_held(), 2 * spread + largest_read) << "spread " << spread;
}

INSTANTIATE_TEST_SUITE_P(
    Paces, Tap,
    ::testing::Values(PaceCase{"one_reader", {4410}, Order::SlowestFirst, 1000},
                      PaceCase{"slowest_first", {4410, 1000, 77}, Order::SlowestFirst, 5000},
                      PaceCase{"round_robin", {4410, 77}, Order::RoundRobin, 300},
                      PaceCase{"one_after_another", {512, 8192}, Order::OneAfterAnother, 100000}),
    [](const ::testing::TestParamInfo<PaceCase> &info) { return std::string(info.param.name); });

// Readers are read in the order 1, 0, 2, so reader 1 meets the failure first. Readers 0 and 2 must
// still get all 2500 samples, then -1. After clear_err, the last read must set the message again:
// in the ErrorTarget's buffer while one exists, else in g_err.
TEST(TapFailure, ReachesEveryReaderAfterTheSamplesBeforeIt) {
  for (bool session_call : {false, true}) {
    SCOPED_TRACE(session_call ? "session call" : "seven functions");
    char session_message[ERR_SIZE] = "";
    std::unique_ptr<ErrorTarget> target;
    if (session_call) target = std::make_unique<ErrorTarget>(session_message);
    constexpr int64_t FAIL_AT = 2500;
    CountingSource source{10000, 700, FAIL_AT};
    InputTap tap(source.source(), 3);
    for (int r : {1, 0, 2}) {
      SampleSource reader = tap.reader(r);
      std::vector<float> got;
      std::vector<float> buffer(2 * 1024);
      int64_t k;
      while ((k = reader.read(reader.self, buffer.data(), 1024)) > 0)
        got.insert(got.end(), buffer.begin(), buffer.begin() + 2 * k);
      clear_err();
      EXPECT_EQ(reader.read(reader.self, buffer.data(), 1024), -1) << "reader " << r;
      EXPECT_STREQ(session_call ? session_message : g_err, "disk gone") << "reader " << r;
      EXPECT_EQ((int64_t)got.size(), 2 * FAIL_AT) << "reader " << r;
      EXPECT_TRUE(holds_input_from(got, 0)) << "reader " << r;
    }
  }
}

}  // namespace
