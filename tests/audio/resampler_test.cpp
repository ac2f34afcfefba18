#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/resampler.h"
#include "frame/frame.h"

namespace {

// A half-scale 440 Hz tone from input frame `from` on, `frames` long, on
// every one of `channels` channels.
std::vector<float> tone(int64_t from, int64_t frames, int channels, int rate) {
  std::vector<float> s((size_t)(frames * channels));
  for (int64_t i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      s[(size_t)(i * channels + c)] =
          (float)(0.5 * std::sin(2 * M_PI * 440 * (double)(from + i) / rate));
  return s;
}

// An input whose second piece comes in another layout, as a decoder's does
// when a stream turns from stereo to mono: the conversion is rebuilt for it.
struct LayoutChange {
  Resampler *r;
  std::vector<float> stereo, mono;
  int pieces_given = 0;
};

int refill(void *self) {
  LayoutChange &in = *static_cast<LayoutChange *>(self);
  const uint8_t *piece;
  int frames;
  if (in.pieces_given == 0) {
    piece = reinterpret_cast<const uint8_t *>(in.stereo.data());
    frames = (int)in.stereo.size() / 2;
  } else if (in.pieces_given == 1) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (resampler_setup(*in.r, &mono, AV_SAMPLE_FMT_FLT, in.r->rate) < 0) return -1;
    piece = reinterpret_cast<const uint8_t *>(in.mono.data());
    frames = (int)in.mono.size();
  } else {
    return 0;
  }
  in.pieces_given++;
  return resampler_convert(*in.r, &piece, frames) < 0 ? -1 : 1;
}

// What the old conversion held back when it was rebuilt still comes out, in
// its place: the length is that of both pieces, and the frames up to the
// time of the first piece's last sample are the tone.
TEST(Resampler, RebuildMidStreamLosesNothing) {
  for (int rate : {44100, 48000, 22050}) {
    SCOPED_TRACE(rate);
    const int64_t part = rate / 10;  // 4410 output frames each
    Resampler r;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    ASSERT_EQ(resampler_setup(r, &stereo, AV_SAMPLE_FMT_FLT, rate), 0) << g_err;
    LayoutChange in{&r, tone(0, part, 2, rate), tone(part, part, 1, rate)};
    std::vector<float> out(2 * 3 * 4410);
    const int64_t got = resampler_read(r, out.data(), 3 * 4410, refill, &in);
    resampler_free(r);
    ASSERT_EQ(got, 2 * 4410) << g_err;
    const int last = (int)((double)(part - 1) * 44100 / rate);
    float worst = 0;
    for (int i = last - 32; i <= last; i++) {
      const float expected = (float)(0.5 * std::sin(2 * M_PI * 440 * i / 44100.0));
      worst = std::max(worst, std::fabs(out[2 * (size_t)i] - expected));
    }
    EXPECT_LT(worst, 0.01f);
  }
}

}  // namespace
