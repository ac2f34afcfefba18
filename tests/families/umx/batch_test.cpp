// Several chunks per model call: a umx set whose models leave the first
// axis open runs BLOCKS_PER_CALL chunks a call, and its stems must be those
// of one chunk a call, at every edge of the chunk plan and in every mode.
// The models are the converted h8 checkpoints, real LSTMs: a batch whose
// blocks leaked into each other (a wrong axis, a shared state) would show.
// The same models with the axis fixed at 1 must still run, one chunk a call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_reference.h"
#include "engine/piece_source.h"
#include "engine/stem_files.h"
#include "families/umx/chunk_plan.h"
#include "families/umx/umx_family.h"
#include "frame/frame.h"

namespace {

const std::string OPEN_SET = OMBRELT_UMX_MODELS;
const std::string ONE_BLOCK_SET = std::string(OMBRELT_UMX_MODELS) + "/one_block";
const std::string FIRST_BLOCK_ONLY = std::string(OMBRELT_TEST_MODELS) + "/first_block_only";

constexpr float ONE_STEP = 1.0f / 32768.0f;  // one step of a 16-bit file
constexpr int B = BLOCKS_PER_CALL;

int64_t chunks_of(int64_t samples) { return make_plan(padded_length(samples)).n_chunks; }

// The shortest input of k chunks: the first whose padded stream holds
// (k - 1) * T_STEP + T_TRIM + 1 frames (3 fewer than its whole hops), so
// that chunk k - 1 has a frame of its own to add.
int64_t first_with_chunks(int64_t k) {
  return ((k - 1) * T_STEP + T_TRIM + 2) * HOP - 2 * LEAD_PAD + 1;
}

struct Case {
  const char *name;
  int64_t samples;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case CASES[] = {
    {"one_chunk", 44100},
    {"batch_full", first_with_chunks(B + 1) - 1},
    {"batch_full_plus_one", first_with_chunks(B + 1)},
    {"last_batch_short", first_with_chunks(B + B / 2)},
    {"two_batches_full", first_with_chunks(2 * B + 1) - 1},
    {"step_multiple_minus_one", 307199},
    {"step_multiple", 307200},
    {"step_multiple_plus_one", 307201},
    {"last_adds_nothing", 253 * 1024},
};

enum Mode { PLAIN, SUM_TO_MIX, WIENER };
const char *const MODE_NAMES[] = {"plain", "sum_to_mix", "wiener"};

struct Separated {
  int status = -1;
  std::string error;
  std::vector<std::vector<float>> outputs;  // every output, interleaved stereo
  int64_t chunks = 0;
  int reports = 0;  // progress reports, the final 1.0 included
};

int count_report(double, void *user) {
  ++*static_cast<int *>(user);
  return 0;
}

Separated separate(const UmxFamily &family, int64_t samples, Mode mode) {
  const std::vector<float> in = engine_reference::input_signal(samples);
  PieceSource pieces{&in, 44111};
  SeparationRequest request{};
  request.outputs = (1u << N_OUTPUTS) - 1;
  if (mode == SUM_TO_MIX) request.options.ask(UMX_SUM_TO_MIX);
  if (mode == WIENER) request.options.ask(UMX_WIENER);
  MemoryStems memory{};
  request.memory = &memory;
  Separated out;
  EngineContext context{&family};
  context.progress = count_report;
  context.progress_user = &out.reports;
  SeparationResult result{};
  out.status = separate_stream(context, pieces.source(), request, &result);
  if (out.status != 0) out.error = g_err;
  out.chunks = result.chunks;
  for (const float *data : memory.data)
    if (out.status == 0 && data) out.outputs.emplace_back(data, data + 2 * memory.frames);
  memory_stems_free(&memory);
  return out;
}

// Each output of a within one 16-bit step of b's; returns the largest gap.
float largest_gap(const Separated &a, const Separated &b) {
  EXPECT_EQ(a.outputs.size(), b.outputs.size());
  float worst = 0.0f;
  for (size_t o = 0; o < a.outputs.size() && o < b.outputs.size(); o++) {
    EXPECT_EQ(a.outputs[o].size(), b.outputs[o].size()) << OUTPUT_NAMES[o];
    for (size_t i = 0; i < a.outputs[o].size() && i < b.outputs[o].size(); i++) {
      const float gap = std::fabs(a.outputs[o][i] - b.outputs[o][i]);
      if (!(gap <= worst)) worst = std::isnan(gap) ? INFINITY : gap;
    }
  }
  return worst;
}

class Families : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    open_ = new UmxFamily;
    one_block_ = new UmxFamily;
    ASSERT_EQ(open_->load(OPEN_SET.c_str(), 0, nullptr), 0) << g_err;
    ASSERT_EQ(one_block_->load(ONE_BLOCK_SET.c_str(), 0, nullptr), 0) << g_err;
  }
  static void TearDownTestSuite() {
    delete open_;
    delete one_block_;
    open_ = one_block_ = nullptr;
  }
  static UmxFamily *open_;
  static UmxFamily *one_block_;
};
UmxFamily *Families::open_ = nullptr;
UmxFamily *Families::one_block_ = nullptr;

class BatchedLikeOneChunk : public Families,
                            public ::testing::WithParamInterface<std::tuple<Case, Mode>> {};

// Batched and one chunk a call, the same models: the same stems within a
// 16-bit step, the same chunks reported, one progress report per batch.
TEST_P(BatchedLikeOneChunk, SameStems) {
  const auto [c, mode] = GetParam();
  SCOPED_TRACE(std::string(c.name) + ", " + MODE_NAMES[mode]);
  ASSERT_EQ(open_->blocks_per_call(), B);
  const Separated batched = separate(*open_, c.samples, mode);
  open_->set_blocks_per_call(1);
  const Separated single = separate(*open_, c.samples, mode);
  open_->set_blocks_per_call(B);
  ASSERT_EQ(batched.status, 0) << batched.error;
  ASSERT_EQ(single.status, 0) << single.error;
  const int64_t chunks = chunks_of(c.samples);
  EXPECT_EQ(batched.chunks, chunks);
  EXPECT_EQ(single.chunks, chunks);
  EXPECT_EQ(batched.reports, (chunks + B - 1) / B + 1);
  EXPECT_EQ(single.reports, chunks + 1);
  EXPECT_LE(largest_gap(batched, single), ONE_STEP);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BatchedLikeOneChunk,
    ::testing::Combine(::testing::ValuesIn(CASES), ::testing::Values(PLAIN, SUM_TO_MIX, WIENER)),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).name) + "_" + MODE_NAMES[std::get<1>(info.param)];
    });

// The cases mean what their names say.
TEST(BatchCases, CoverTheBatchEdges) {
  EXPECT_EQ(chunks_of(CASES[0].samples), 1);
  EXPECT_EQ(chunks_of(CASES[1].samples), B);
  EXPECT_EQ(chunks_of(CASES[2].samples), B + 1);
  EXPECT_EQ(chunks_of(CASES[2].samples - 1), B);
  EXPECT_EQ(chunks_of(CASES[3].samples) % B, B / 2);
  EXPECT_EQ(chunks_of(CASES[4].samples), 2 * B);
}

// What a set's models take decides the batch, and a fixed first axis is
// obeyed: forced to batch, the runtime refuses the second block, so the
// one-block set's success below is a run of one chunk a call.
TEST_F(Families, AFixedFirstAxisRunsOneChunkACall) {
  EXPECT_EQ(open_->blocks_per_call(), B);
  EXPECT_EQ(one_block_->blocks_per_call(), 1);
  const int64_t samples = CASES[3].samples;
  const Separated fixed = separate(*one_block_, samples, PLAIN);
  ASSERT_EQ(fixed.status, 0) << fixed.error;
  EXPECT_EQ(fixed.reports, chunks_of(samples) + 1);
  EXPECT_LE(largest_gap(fixed, separate(*open_, samples, PLAIN)), ONE_STEP);

  one_block_->set_blocks_per_call(B);
  const Separated forced = separate(*one_block_, samples, PLAIN);
  one_block_->set_blocks_per_call(1);
  EXPECT_EQ(forced.status, -1);
}

// A model that takes many blocks but answers with one: a batch call fails
// on the size of output 0 before anything is read from it; a single chunk,
// one block, is fine.
TEST(BatchOutput, MustHoldEveryBlock) {
  UmxFamily family;
  ASSERT_EQ(family.load(FIRST_BLOCK_ONLY.c_str(), 0, nullptr), 0) << g_err;
  ASSERT_EQ(family.blocks_per_call(), B);
  struct Row {
    int64_t samples;
    int blocks;  // in the first call
  };
  for (const Row row : {Row{44100, 1}, Row{first_with_chunks(2), 2}, Row{CASES[1].samples, B}}) {
    SCOPED_TRACE(row.samples);
    const Separated s = separate(family, row.samples, PLAIN);
    if (row.blocks == 1) {
      EXPECT_EQ(s.status, 0) << s.error;
      continue;
    }
    EXPECT_EQ(s.status, -1);
    const std::string expected = "OrtRun out ptr: output 0 holds " +
                                 std::to_string(MODEL_BLOCK_FLOATS) + " values, expected " +
                                 std::to_string(row.blocks * MODEL_BLOCK_FLOATS);
    EXPECT_EQ(s.error, expected);
  }
}

}  // namespace
