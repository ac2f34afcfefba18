#include "families/htdemucs/cac_stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "families/htdemucs/transform_geometry.h"

namespace {

std::vector<float> random_stereo(int64_t segment, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(2 * segment);
  for (float &v : x) v = dist(rng);
  return x;
}

// Frame j of channel x straight from the definition, in double: samples from
// j * 1024 - 1536 on, mirrored at both ends without repeating the edge,
// under the periodic Hann window, DFT scaled by 1/64.
void direct_frame(const float *x, int64_t segment, int64_t j, std::vector<double> &re,
                  std::vector<double> &im) {
  constexpr int n_fft = 4096;
  std::vector<double> cosine(n_fft), sine(n_fft), frame(n_fft);
  for (int n = 0; n < n_fft; n++) {
    cosine[n] = std::cos(2.0 * std::numbers::pi * n / n_fft);
    sine[n] = std::sin(2.0 * std::numbers::pi * n / n_fft);
  }
  for (int n = 0; n < n_fft; n++) {
    int64_t i = j * 1024 - 1536 + n;
    if (i < 0) i = -i;
    if (i >= segment) i = 2 * (segment - 1) - i;
    frame[n] = (0.5 - 0.5 * cosine[n]) * (double)x[i];
  }
  re.assign(2048, 0.0);
  im.assign(2048, 0.0);
  for (int k = 0; k < 2048; k++) {
    for (int n = 0; n < n_fft; n++) {
      const int phase = (int)(((int64_t)k * n) % n_fft);
      re[k] += frame[n] * cosine[phase];
      im[k] -= frame[n] * sine[phase];
    }
    re[k] /= 64.0;
    im[k] /= 64.0;
  }
}

struct StftCase {
  int64_t segment;
  std::vector<int64_t> frames;  // first, one inside, last
};

TEST(HtdCacStft, MatchesTheDirectTransformAtEdgeAndInnerFrames) {
  const StftCase cases[] = {
      // 5 frames, 1656 samples mirrored at the end.
      {5000, {0, 2, 4}},
      // 44 frames, 2492 mirrored at the end.
      {44100, {0, 1, 20, 43}},
  };
  for (const StftCase &c : cases) {
    SCOPED_TRACE(c.segment);
    const int64_t frames = htd_frames(c.segment);
    const std::vector<float> mix = random_stereo(c.segment, 7);
    std::vector<float> spec(htd_spec_floats(c.segment), NAN);
    cac_stft(mix.data(), c.segment, spec.data());
    for (float v : spec) ASSERT_TRUE(std::isfinite(v));
    const int64_t plane = (int64_t)HTD_BINS * frames;
    for (int ch = 0; ch < 2; ch++) {
      for (int64_t j : c.frames) {
        std::vector<double> re, im;
        direct_frame(mix.data() + ch * c.segment, c.segment, j, re, im);
        // Measured: at most 2.3e-6 on bins of magnitude up to about 1.
        for (int k = 0; k < HTD_BINS; k++) {
          ASSERT_NEAR(spec[(2 * ch) * plane + k * frames + j], re[k], 1e-5)
              << "channel " << ch << " frame " << j << " bin " << k;
          ASSERT_NEAR(spec[(2 * ch + 1) * plane + k * frames + j], im[k], 1e-5)
              << "channel " << ch << " frame " << j << " bin " << k;
        }
      }
    }
  }
}

// Stereo sinusoids below 15 kHz: nothing reaches the Nyquist bin, which the
// transforms leave out, so the inverse can give the samples back.
std::vector<float> band_limited_stereo(int64_t segment, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> freq(20.0, 15000.0), phase(0.0, 6.283), amp(0.0, 0.12);
  std::vector<float> x(2 * segment);
  for (int ch = 0; ch < 2; ch++) {
    std::vector<double> sum(segment, 0.0);
    for (int i = 0; i < 8; i++) {
      const double f = freq(rng), p = phase(rng), a = amp(rng);
      for (int64_t t = 0; t < segment; t++)
        sum[t] += a * std::sin(2.0 * std::numbers::pi * f * (double)t / 44100.0 + p);
    }
    for (int64_t t = 0; t < segment; t++) x[ch * segment + t] = (float)sum[t];
  }
  return x;
}

// What the inverse of an unchanged spectrogram gives at sample t of the
// window, relative to the sample itself: the squared windows of the frames
// that carry data over those of every frame of the centred transform, two
// silent ones on each side included. 1 wherever four data frames overlap;
// less within 1536 samples of the start and past the last full frame.
struct Coverage {
  double share;
  bool mirrored;  // a frame over t reaches past an end of the window
};

Coverage coverage(int64_t segment, int64_t t) {
  const int64_t frames = htd_frames(segment);
  double data = 0.0, all = 0.0;
  bool mirrored = false;
  for (int64_t m = 0; m < frames + 4; m++) {
    const int64_t n = t + 3584 - 1024 * m;
    if (n < 0 || n >= 4096) continue;
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (double)n / 4096.0);
    all += w * w;
    if (m < 2 || m >= frames + 2) continue;
    data += w * w;
    const int64_t start = t - n;
    mirrored |= start < 0 || start + 4096 > segment;
  }
  return {data / all, mirrored};
}

TEST(HtdCacStft, InverseAddsTheWindowBackIntoTheOutput) {
  // Lengths whose last frame ends before, on and after the end of the window.
  int64_t whole = 0;  // samples under four unmirrored data frames
  for (int64_t segment : {int64_t{5000}, int64_t{44100}, int64_t{44101}, int64_t{6 * 1024}}) {
    SCOPED_TRACE(segment);
    const std::vector<float> mix = band_limited_stereo(segment, 3);
    std::vector<float> spec(htd_spec_floats(segment));
    cac_stft(mix.data(), segment, spec.data());
    CacIstft istft(segment);
    const int64_t plane = (int64_t)HTD_BINS * htd_frames(segment);
    for (int ch = 0; ch < 2; ch++) {
      // Added to what the output holds, every sample up to both ends.
      std::vector<float> out(segment, 0.25f);
      istft.add(spec.data() + (2 * ch) * plane, spec.data() + (2 * ch + 1) * plane, out.data());
      for (int64_t t = 0; t < segment; t++) {
        const Coverage c = coverage(segment, t);
        whole += c.share == 1.0 && !c.mirrored;
        // A mirrored frame has a kink at the mirror, whose share of the
        // dropped Nyquist bin is lost. Measured: at most 1.2e-7 without one,
        // 3.9e-5 with.
        ASSERT_NEAR(out[t], mix[ch * segment + t] * c.share + 0.25, c.mirrored ? 1e-4 : 1e-6)
            << "channel " << ch << " at " << t;
      }
    }
  }
  EXPECT_GT(whole, 0);
}

TEST(HtdCacStft, InverseIgnoresTheImaginaryPartOfTheDcBin) {
  constexpr int64_t segment = 5000;
  const std::vector<float> mix = random_stereo(segment, 5);
  std::vector<float> spec(htd_spec_floats(segment));
  cac_stft(mix.data(), segment, spec.data());
  const int64_t frames = htd_frames(segment);
  const int64_t plane = (int64_t)HTD_BINS * frames;
  CacIstft istft(segment);
  std::vector<float> plain(segment, 0.0f), touched(segment, 0.0f);
  istft.add(spec.data(), spec.data() + plane, plain.data());
  for (int64_t j = 0; j < frames; j++) spec[plane + j] = 1000.0f;  // imaginary part of bin 0
  istft.add(spec.data(), spec.data() + plane, touched.data());
  for (int64_t t = 0; t < segment; t++) ASSERT_EQ(touched[t], plain[t]) << t;
}

}  // namespace
