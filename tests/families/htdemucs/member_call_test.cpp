/*
 * Checks MemberCall and check_member_io. MemberCall runs an opened htdemucs session on one
 * two-channel window and leaves per-slot stems in its own buffer. check_member_io compares a
 * session's inputs and outputs with a segment length and a source count. The fixture holds a
 * runtime share and a prepared SessionMaker from SetUp to TearDown, and open keeps one session in
 * session_ along with the model path that error messages begin with. The first test rebuilds the
 * expected stems through cac_stft and CacIstft, and the second matches g_err word for word.
 */
#include "families/htdemucs/member_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "families/htdemucs/cac_stft.h"
#include "families/htdemucs/transform_geometry.h"
#include "frame/frame.h"
#include "runtime/runtime.h"
#include "support/test_support.h"

namespace {

// The stand-in networks' windows and factors (make_stand_in_sets.py).
constexpr int64_t SEGMENT = 8192;
// These are per-slot factors of the test networks. The check below expects each stem to be
// WAVE[slot] times the input plus SPEC[slot] times the input sent through the spectral transform
// and back.
constexpr float SPEC[4] = {1.0f, 0.0f, 0.5f, 2.0f};
constexpr float WAVE[4] = {0.0f, 1.0f, 0.5f, -1.0f};

// A runtime share and one session for the test's life.
class MemberCallTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(runtime_acquire(), 0) << g_err;
    ASSERT_EQ(maker_.prepare(1, 1), 0) << g_err;
  }
  void TearDown() override {
    // The session goes before the runtime share, the reverse of the order SetUp and open take
    // them.
    release_session(&session_);
    runtime_release();
  }
  OrtSession *open(const std::string &set, const std::string &file) {
    path_ = testing_support::models(set) + "/" + file;
    // This uses EXPECT rather than ASSERT because a fatal assertion cannot return a value here;
    // callers check for null.
    EXPECT_EQ(maker_.open(path_.c_str(), &session_), 0) << g_err;
    return session_;
  }

  SessionMaker maker_;
  OrtSession *session_ = nullptr;
  std::string path_;
};

TEST_F(MemberCallTest, StemsAreTheWaveformBranchPlusTheInverseOfTheSpectral) {
  OrtSession *session = open("htdemucs-scaled", "scaled.onnx");
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(check_member_io(session, path_.c_str(), SEGMENT, 4), 0) << g_err;
  std::unique_ptr<MemberCall> call = MemberCall::create(SEGMENT, 4);
  ASSERT_NE(call, nullptr) << g_err;

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> window(2 * SEGMENT);
  for (float &v : window) v = dist(rng);
  std::copy(window.begin(), window.end(), call->window());

  // What the window gives back through the transforms alone.
  std::vector<float> spec(htd_spec_floats(SEGMENT));
  cac_stft(window.data(), SEGMENT, spec.data());
  CacIstft istft(SEGMENT);
  const int64_t plane = (int64_t)HTD_BINS * htd_frames(SEGMENT);
  std::vector<float> back(2 * SEGMENT, 0.0f);
  // Channel c's two planes of the spectrogram are added into its half of back, which starts at
  // zero so the sum is the inverse alone.
  for (int c = 0; c < 2; c++)
    istft.add(spec.data() + 2 * c * plane, spec.data() + (2 * c + 1) * plane,
              back.data() + c * SEGMENT);

  // Twice, so that a second segment on the same buffers starts afresh.
  for (int round = 0; round < 2; round++) {
    // The last slot is wanted only in the first round, so the second round shows that its spectral
    // part from the first is not carried over.
    const bool wanted[MAX_SET_STEMS] = {true, true, true, round == 0};
    ASSERT_EQ(call->run(session, nullptr, wanted, "OrtRun"), 0) << g_err;
    for (int slot = 0; slot < 4; slot++) {
      const float *stem = call->stems() + slot * 2 * SEGMENT;
      for (int64_t i = 0; i < 2 * SEGMENT; i++) {
        // A slot that is not wanted gets the waveform branch only.
        const float spectral = wanted[slot] ? SPEC[slot] * back[i] : 0.0f;
        // For example, for slot 3 in round 1 WAVE is -1 and the slot is unwanted, so the stem must
        // equal -window[i] to within 1e-5.
        ASSERT_NEAR(stem[i], WAVE[slot] * window[i] + spectral, 1e-5)
            << "round " << round << " slot " << slot << " at " << i;
      }
    }
  }
}

TEST_F(MemberCallTest, IoCheckNamesWhatDiffers) {
  struct IoCase {
    std::string set, file;
    int64_t segment;
    int sources;
    std::string error;  // after "<path>: "
  };
  const IoCase cases[] = {
      {"htdemucs-scaled", "scaled.onnx", 3 * 4096, 4,
       "input \"mix\" is float (1, 2, 8192), not float (1, 2, 12288)"},
      // Same frames, another window: the spectrogram fits, the samples not.
      {"htdemucs-scaled", "scaled.onnx", 8000, 4,
       "input \"mix\" is float (1, 2, 8192), not float (1, 2, 8000)"},
      // A manifest that names more sources than the network gives.
      {"htdemucs-scaled", "scaled.onnx", SEGMENT, 6,
       "output \"spec_out\" is float (1, 4, 4, 2048, 8), not float (1, 6, 4, 2048, 8)"},
      {"htdemucs-misnamed", "misnamed.onnx", SEGMENT, 4, "has no output \"wave_out\""},
  };
  for (const IoCase &c : cases) {
    SCOPED_TRACE(c.set + " " + std::to_string(c.segment));
    OrtSession *session = open(c.set, c.file);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(check_member_io(session, path_.c_str(), c.segment, c.sources), -1);
    EXPECT_EQ(std::string(g_err), path_ + ": " + c.error);
    // open overwrites session_, so each case's session is released before the next one opens.
    release_session(&session_);
  }
}

}  // namespace
