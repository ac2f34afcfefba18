// The signal work on both cores: a separation whose handle gives it two
// threads analyses, resynthesises and writes in two shares, and its stems
// must be byte for byte those of one thread, in memory and in every file
// format (the fixed-frame FLAC encoder included), for every mode and for
// requests that leave the shares uneven work or none for the second.
// threads = 1 and 2 both give each model one thread of its own, so the
// models' figures are the same; only the engine's shares differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_reference.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/umx/umx_family.h"
#include "frame/frame.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

const std::string SET = OMBRELT_UMX_MODELS;
// A batch and a half of chunks with a short last batch: every kind of segment.
constexpr int64_t SAMPLES = 6 * 75 * 1024 + 5000;

struct Case {
  const char *name;
  unsigned outputs;
  bool sum_to_mix;
  bool wiener;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr unsigned ALL = (1u << N_OUTPUTS) - 1;
const Case CASES[] = {
    {"all_plain", ALL, false, false},
    {"all_sum_to_mix", ALL, true, false},
    {"all_wiener", ALL, false, true},
    {"vocals_only", 1u << OUT_VOCALS, false, false},  // one stem: no second share
    {"vocals_and_bass", (1u << OUT_VOCALS) | (1u << OUT_BASS), false, false},
    {"instrumental_only", 1u << OUT_INSTRUMENTAL, false, false},
};

const std::vector<float> &input() {
  static const std::vector<float> in = engine_reference::input_signal(SAMPLES);
  return in;
}

SeparationRequest request_for(const Case &c) {
  SeparationRequest request{};
  request.outputs = c.outputs;
  if (c.sum_to_mix) request.options.ask(UMX_SUM_TO_MIX);
  if (c.wiener) request.options.ask(UMX_WIENER);
  return request;
}

// Every output of a separation in memory, interleaved stereo.
std::vector<std::vector<float>> in_memory(const UmxFamily &family, const Case &c) {
  PieceSource pieces{&input(), 30011};
  SeparationRequest request = request_for(c);
  MemoryStems memory{};
  request.memory = &memory;
  SeparationResult result{};
  EngineContext context{&family};
  std::vector<std::vector<float>> outputs;
  EXPECT_EQ(separate_stream(context, pieces.source(), request, &result), 0) << g_err;
  for (const float *data : memory.data)
    if (data) outputs.emplace_back(data, data + 2 * memory.frames);
  memory_stems_free(&memory);
  return outputs;
}

// Every output file of a separation into dir, as bytes.
std::vector<std::string> in_files(const UmxFamily &family, const Case &c, AudioFormat format,
                                  const std::string &dir) {
  PieceSource pieces{&input(), 30011};
  SeparationRequest request = request_for(c);
  request.out_dir = dir.c_str();
  request.base = "song";
  request.format = format;
  SeparationResult result{};
  EngineContext context{&family};
  std::vector<std::string> files;
  EXPECT_EQ(separate_stream(context, pieces.source(), request, &result), 0) << g_err;
  for (int o = 0; o < N_OUTPUTS; o++) {
    if (!result.written[o]) continue;
    std::ifstream f(result.path[o], std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>{});
    EXPECT_FALSE(files.back().empty()) << result.path[o];
  }
  return files;
}

class WorkShares : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    one_ = new UmxFamily;
    two_ = new UmxFamily;
    ASSERT_EQ(one_->load(SET.c_str(), 1, nullptr), 0) << g_err;
    ASSERT_EQ(two_->load(SET.c_str(), 2, nullptr), 0) << g_err;
    ASSERT_EQ(one_->work_threads(), 1);
    ASSERT_EQ(two_->work_threads(), 2);
  }
  static void TearDownTestSuite() {
    delete one_;
    delete two_;
    one_ = two_ = nullptr;
  }
  static UmxFamily *one_;
  static UmxFamily *two_;
};
UmxFamily *WorkShares::one_ = nullptr;
UmxFamily *WorkShares::two_ = nullptr;

TEST_P(WorkShares, InMemoryTheStemsOfOneThread) {
  const Case &c = GetParam();
  const auto one = in_memory(*one_, c);
  const auto two = in_memory(*two_, c);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == two);
}

TEST_P(WorkShares, InEveryFormatTheFilesOfOneThread) {
  const Case &c = GetParam();
  TempDir tmp;
  for (AudioFormat format : {AudioFormat::WAV16, AudioFormat::WAV32F, AudioFormat::FLAC24}) {
    SCOPED_TRACE(audio_format_name(format));
    const std::string dir_one = tmp / (std::string("one-") + audio_format_name(format));
    const std::string dir_two = tmp / (std::string("two-") + audio_format_name(format));
    fs::create_directory(dir_one);
    fs::create_directory(dir_two);
    const auto one = in_files(*one_, c, format, dir_one);
    const auto two = in_files(*two_, c, format, dir_two);
    ASSERT_EQ(one.size(), (size_t)__builtin_popcount(c.outputs));
    EXPECT_TRUE(one == two);
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, WorkShares, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
