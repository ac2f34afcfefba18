// Inputs read twice (a family that needs the track's statistics reads
// them once for those): after a rewind, a file or samples in memory hand out
// the very same samples again, whether the first reading ended or stopped
// half-way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/file_source.h"
#include "frame/frame.h"
#include "support/test_support.h"

namespace {

using testing_support::media;

// Collects the source's output as interleaved pairs of floats, 1000 frames per read, until `limit`
// frames are gathered or a read returns 0 (end) or a negative count (failure). A limit that is not
// a multiple of 1000 can be overshot by up to 999 frames. With limit 3000, three full reads give
// exactly 3000 frames, which is what the test expects.
std::vector<float> read_frames(const SampleSource &src, int64_t limit) {
  std::vector<float> out;
  std::vector<float> piece(2 * 1000);
  while ((int64_t)out.size() / 2 < limit) {
    const int64_t got = src.read(src.self, piece.data(), 1000);
    EXPECT_GE(got, 0) << g_err;
    // A failed read is reported by the expectation above and also ends the loop, so the result
    // holds whatever came before it.
    if (got <= 0) break;
    out.insert(out.end(), piece.begin(), piece.begin() + 2 * got);
  }
  return out;
}

// Samples in memory as a source that can rewind, as a session hands them on.
struct MemoryInput {
  // Owned by this struct and closed by the destructor, so each MemoryInput must be opened only
  // once.
  MemorySource *memory;
  ~MemoryInput() { memory_source_close(memory); }
  // Static trampolines for SampleSource: `self` is cast back to the MemoryInput that `source()`
  // put there.
  static int64_t read(void *self, float *dst, int64_t max) {
    return memory_source_read(static_cast<MemoryInput *>(self)->memory, dst, max);
  }
  static int rewind(void *self) {
    return memory_source_rewind(static_cast<MemoryInput *>(self)->memory);
  }
  // `this` becomes the source's `self`, so this object must stay at its address for as long as the
  // returned SampleSource is used.
  SampleSource source() { return SampleSource{read, this, nullptr, rewind}; }
};

// Deterministic interleaved signal of frames * channels floats, amplitude 0.5, made from (i * i %
// 99991) so that neighbouring samples differ.
std::vector<float> tone(int64_t frames, int channels) {
  std::vector<float> s((size_t)(frames * channels));
  for (size_t i = 0; i < s.size(); i++) s[i] = 0.5f * std::sin(0.001f * (float)(i * i % 99991));
  return s;
}

TEST(Rewind, HandsOutTheSameSamplesAgain) {
  // The odd extra frames (+7, +3) keep the totals off a multiple of the 1000-frame read, so the
  // last read of a full pass is a short one.
  const std::vector<float> mono_48k = tone(3 * 48000 + 7, 1);
  const std::vector<float> stereo_44k = tone(2 * 44100 + 3, 2);
  struct Case {
    const char *name;
    std::string path;              // a file, or
    const std::vector<float> *samples;  // samples in memory
    int channels, rate;
  };
  const Case cases[] = {
      {"mp3 at 48 kHz", media("mono_48k_2s.mp3"), nullptr, 0, 0},
      {"stereo then mono", media("stereo_then_mono.mp3"), nullptr, 0, 0},
      {"flac", media("stereo_2s.flac"), nullptr, 0, 0},
      {"memory, mono at 48 kHz", "", &mono_48k, 1, 48000},
      {"memory, stereo at 44.1 kHz", "", &stereo_44k, 2, 44100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FileSource file;
    // The heap keeps the MemoryInput at a fixed address while `src.self` points at it. It is
    // released at the end of each case.
    std::unique_ptr<MemoryInput> memory;
    SampleSource src;
    if (c.samples) {
      memory.reset(new MemoryInput{memory_source_open(
          c.samples->data(), (int64_t)c.samples->size() / c.channels, c.channels, c.rate)});
      ASSERT_NE(memory->memory, nullptr) << g_err;
      src = memory->source();
    } else {
      ASSERT_EQ(file.open(c.path.c_str()), 0) << g_err;
      src = file.source();
    }
    // A source without rewind would make the rest of the case meaningless.
    ASSERT_NE(src.rewind, nullptr);
    const std::vector<float> first = read_frames(src, INT64_MAX);
    // At least 4410 frames, so the pass that stops at 3000 frames really ends before the end.
    ASSERT_GT(first.size(), 2u * 4410);
    // Each pass starts with a rewind: one to the end, then one that stops after 3000 frames.
    for (int64_t stop : {INT64_MAX, (int64_t)3000}) {
      ASSERT_EQ(src.rewind(src.self), 0) << g_err;
      const std::vector<float> again = read_frames(src, stop);
      // Bounded by both sizes, so the loop below never indexes past either reading.
      const size_t n = std::min(again.size(), first.size());
      ASSERT_EQ(again.size(), stop == INT64_MAX ? first.size() : 2 * (size_t)3000);
      // Exact float equality: the samples must be identical, not merely close.
      for (size_t i = 0; i < n; i++) ASSERT_EQ(again[i], first[i]) << "float " << i;
    }
    // A rewind after the pass that stopped at 3000 frames must still lead to the whole first
    // reading.
    ASSERT_EQ(src.rewind(src.self), 0) << g_err;
    EXPECT_EQ(read_frames(src, INT64_MAX), first) << "after a reading that stopped half-way";
  }
}

}  // namespace
