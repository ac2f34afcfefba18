#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <cstdint>
#include <vector>

#include "dsp/random_signal.h"
#include "dsp/stft.h"

namespace {

// The scnet networks' transform: rectangular, 4096/1024, 1/64, all 2049 bins,
// centred by a reflection of 2048 on each side.
StftShape scnet_shape() {
  return StftShape{4096, 1024, StftWindow::Rectangular, 1.0f / 64.0f, StftPadding::Reflect, 2048};
}

TEST(StftWindow, ValuesOfEachKind) {
  const Stft hann(StftShape{4096, 1024, StftWindow::HannPeriodic});
  const Stft rect(scnet_shape());
  struct Case {
    const Stft *stft;
    int index;
    float value;
  };
  const Case cases[] = {{&hann, 0, 0.0f},   {&hann, 1024, 0.5f}, {&hann, 2048, 1.0f},
                        {&hann, 3072, 0.5f}, {&rect, 0, 1.0f},    {&rect, 4095, 1.0f}};
  for (const Case &c : cases) EXPECT_EQ(c.stft->window()[c.index], c.value) << c.index;
  // Periodic, not symmetric: only index 0 is zero, the last value mirrors [1].
  EXPECT_GT(hann.window()[4095], 0.0f);
  EXPECT_NEAR(hann.window()[4095], hann.window()[1], 1e-7);
  for (const Stft *s : {&hann, &rect})
    for (int i = 0; i < s->size(); i++)
      ASSERT_EQ(s->window_square()[i], s->window()[i] * s->window()[i]) << i;
}

// A shape the FFT cannot take (its frames would not fit the FFT's buffers)
// transforms nothing rather than writing past them.
TEST(Stft, ShapesTheFftDoesNotTakeWriteNothing) {
  const StftShape shapes[] = {{3000, 750}, {8192, 2048}, {4096, 0}, {1, 1}};
  const std::vector<float> x = random_signal(20000, 2);
  for (const StftShape &shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.size) + "/" + std::to_string(shape.hop));
    const Stft stft(shape);
    std::vector<float> spectrum(8192 + 2, 7.0f), out(20000, 7.0f);
    stft.forward_frame(x.data(), 1, 20000, 1, spectrum.data());
    stft.add_frame(spectrum.data(), 1, out.data(), 1, 20000);
    for (float v : spectrum) ASSERT_EQ(v, 7.0f);
    for (float v : out) ASSERT_EQ(v, 7.0f);
  }
}

// The centred padding of the scnet transform written out as its definition
// states it: p[-k] = s[k], p[L - 1 + k] = s[L - 1 - k].
std::vector<double> reflect_padded(const std::vector<float> &s, int pad) {
  const int64_t n = (int64_t)s.size();
  std::vector<double> p(n + 2 * pad);
  for (int64_t i = 0; i < n; i++) p[pad + i] = s[i];
  for (int k = 1; k <= pad; k++) {
    p[pad - k] = s[k];
    p[pad + n - 1 + k] = s[n - 1 - k];
  }
  return p;
}

TEST(Stft, ScnetForwardMatchesADirectDft) {
  // 5000 samples right-padded to 5120 (an odd number of hops): 6 frames.
  std::vector<float> x = random_signal(5000, 7);
  x.resize(5120, 0.0f);
  const Stft stft(scnet_shape());
  const int64_t frames = Stft::centred_frames((int64_t)x.size(), stft.hop());
  ASSERT_EQ(frames, 6);
  const int bins = stft.bins();
  ASSERT_EQ(bins, 2049);
  std::vector<float> re(bins * frames), im(bins * frames);
  stft.forward(x.data(), (int64_t)x.size(), frames, bins, re.data(), im.data());

  const std::vector<double> p = reflect_padded(x, 2048);
  std::vector<std::complex<double>> twiddle(4096);
  for (int n = 0; n < 4096; n++) twiddle[n] = std::polar(1.0, -2.0 * M_PI * n / 4096.0);
  double worst = 0.0, peak = 0.0;
  for (int64_t m = 0; m < frames; m++)
    for (int k = 0; k < bins; k++) {
      std::complex<double> z = 0.0;
      for (int n = 0; n < 4096; n++) z += p[1024 * m + n] * twiddle[(int64_t)k * n % 4096];
      z /= 64.0;
      const std::complex<double> got(re[k * frames + m], im[k * frames + m]);
      worst = std::max(worst, std::abs(got - z));
      peak = std::max(peak, std::abs(z));
    }
  EXPECT_LT(worst, 1e-5 * peak) << "largest difference " << worst << " of a peak of " << peak;
}

TEST(Stft, ScnetInverseDividesByTheFramesOverEachSample) {
  const Stft stft(scnet_shape());
  const int64_t length = 5120, frames = Stft::centred_frames(length, stft.hop());
  std::vector<float> counts(length);
  stft.window_square_sums(0, frames - 1, 0, length, counts.data());
  for (int64_t t = 0; t < length; t++) {
    const float expected = t < 1024 || t >= length - 1024 ? 3.0f : 4.0f;
    ASSERT_EQ(counts[t], expected) << t;
  }
}

// inverse(forward(x)) == x to float rounding over every sample, the ends
// included, for each family's transform; a spectrum's imaginary parts at DC
// and Nyquist, which no real signal has, are ignored by the inverse.
TEST(Stft, InverseOfForwardGivesTheSignalBack) {
  struct Case {
    const char *name;
    StftShape shape;
    int64_t length;
    int64_t first, last;  // frames overlap-added and divided by
    int64_t from, to;     // samples compared: where the sum is not ~0
  };
  const StftShape scnet = scnet_shape();
  const StftShape htdemucs{4096, 1024, StftWindow::HannPeriodic, 1.0f / 64.0f, StftPadding::Reflect,
                           1536};
  const StftShape umx{4096, 1024, StftWindow::HannPeriodic, 1.0f, StftPadding::Zeros, 0};
  const StftShape tiny{16, 4, StftWindow::Rectangular, 0.5f, StftPadding::Reflect, 8};
  const Case cases[] = {
      {"scnet", scnet, 5120, 0, 5, 0, 5120},
      {"scnet, longer", scnet, 3 * 1024 + 1024 * 8, 0, 11, 0, 3 * 1024 + 1024 * 8},
      // ceil(7000 / 1024) frames, the first 1536 samples before the signal.
      {"htdemucs", htdemucs, 7000, 0, 6, 0, 7000},
      // Frames from the first sample: near either end the window square sum
      // falls towards zero, and the samples there are not compared.
      {"umx", umx, 8192, 0, 4, 1024, 8192 - 1024},
      {"tiny, mirrored many times over", tiny, 5, 0, 2, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Stft stft(c.shape);
    const int bins = stft.bins();
    const int64_t frames = c.last + 1;
    const std::vector<float> x = random_signal(c.length, 3);
    std::vector<float> re(bins * frames), im(bins * frames);
    stft.forward(x.data(), c.length, frames, bins, re.data(), im.data());
    for (int64_t m = 0; m < frames; m++) {
      EXPECT_EQ(im[m], 0.0f);
      EXPECT_EQ(im[(int64_t)(bins - 1) * frames + m], 0.0f);
      im[m] = 1000.0f;
      im[(int64_t)(bins - 1) * frames + m] = -1000.0f;
    }
    std::vector<float> ola(c.length), sums(c.length);
    stft.overlap_add(re.data(), im.data(), bins, frames, ola.data(), c.length);
    stft.window_square_sums(c.first, c.last, 0, c.length, sums.data());
    for (int64_t t = c.from; t < c.to; t++)
      ASSERT_NEAR(ola[t] / sums[t], x[t], 2e-6f) << "sample " << t;
  }
}

// A frame read with a stride (one channel of interleaved stereo) and one
// that reaches past the samples, with silence or the mirror there, against
// the same frame read from a contiguous copy padded by hand.
TEST(Stft, FramesReadPastTheEndsAndWithAStride) {
  const std::vector<float> mono = random_signal(40, 5);
  std::vector<float> stereo(2 * mono.size(), 9.0f);
  for (size_t i = 0; i < mono.size(); i++) stereo[2 * i + 1] = mono[i];
  struct Case {
    StftPadding padding;
    int64_t m;
  };
  const Case cases[] = {
      {StftPadding::Zeros, 0},     // starts 8 before the signal
      {StftPadding::Reflect, 0},   // sample -8 is sample 8
      {StftPadding::Zeros, 10},    // 32 .. 47: past the 40 samples
      {StftPadding::Reflect, 11},  // 36 .. 39, then 38, 37, ...
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.m);
    const Stft stft(StftShape{16, 4, StftWindow::Rectangular, 1.0f, c.padding, 8});
    std::vector<float> want(16);
    for (int j = 0; j < 16; j++) {
      int64_t i = c.m * 4 - 8 + j;
      if (i < 0 || i >= 40) {
        if (c.padding == StftPadding::Zeros) continue;
        i = i < 0 ? -i : 2 * 39 - i;
      }
      want[j] = mono[i];
    }
    std::vector<float> a(18), b(18), w(18);
    stft.forward_frame(mono.data(), 1, 40, c.m, a.data());
    stft.forward_frame(stereo.data() + 1, 2, 40, c.m, b.data());
    const Stft plain(StftShape{16, 4, StftWindow::Rectangular, 1.0f, StftPadding::Zeros, 0});
    plain.forward_frame(want.data(), 1, 16, 0, w.data());
    for (int k = 0; k < 18; k++) {
      ASSERT_EQ(a[k], w[k]) << k;
      ASSERT_EQ(b[k], w[k]) << k;
    }
  }
}

}  // namespace
