/*
 * Tests a real FFT where om_fft_forward turns n samples into n/2+1 complex bins, stored as
 * interleaved real and imaginary floats (n+2 in all), and om_ifft_inverse maps them back with the
 * 1/n scaling included, since a round trip returns the samples unscaled. Known spectra and a
 * double-precision DFT check the values. NaN-filled and guard-bordered buffers check that exactly
 * the output is written and the input is left alone. Each vector path is forced through the _on
 * variants and skipped where the processor lacks it. A death-test child starts threads together on
 * the very first transform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_paths.h"
#include "dsp/random_signal.h"

namespace {

// N gives 2049 bins: bins 0 to H inclusive.
constexpr int N = 4096;
constexpr int H = N / 2;
constexpr int BINS = H + 1;

// Exactly sized buffers, so that the sanitizer sees any access past them.
std::vector<float> forward(const std::vector<float> &x) {
  // n samples need n+2 floats, for example 4096 samples give 2049 (re, im) pairs, or 4098 floats.
  std::vector<float> spec(x.size() + 2);
  om_fft_forward(x.data(), (int)x.size(), spec.data());
  return spec;
}

std::vector<float> inverse(const std::vector<float> &spec) {
  // The spectrum must hold at least 2 floats; the sample count is read back as its size minus 2.
  std::vector<float> y(spec.size() - 2);
  om_ifft_inverse(spec.data(), (int)y.size(), y.data());
  return y;
}

// Compares bits, not values, so 0.0 against -0.0 or any last-bit difference counts as a mismatch;
// used where results must be identical, not merely close.
bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(RealFft, RoundTripGivesTheSamplesBack) {
  // Measured: at most 5.1e-7 over three seeds.
  std::vector<float> x = random_signal(N, 1);
  std::vector<float> y = inverse(forward(x));
  // Samples lie in [-1, 1), so 1e-6 is a few float steps at most.
  for (int i = 0; i < N; i++) ASSERT_NEAR(y[i], x[i], 1e-6) << "sample " << i;
}

TEST(RealFft, ImpulseGivesAFlatSpectrum) {
  std::vector<float> x(N, 0.0f);
  x[0] = 1.0f;
  std::vector<float> spec = forward(x);
  for (int k = 0; k < BINS; k++) {
    // A unit impulse at sample 0 has every DFT term equal to 1 exactly, so exact equality is
    // demanded.
    ASSERT_EQ(spec[2 * k], 1.0f) << "bin " << k;
    ASSERT_EQ(spec[2 * k + 1], 0.0f) << "bin " << k;
  }
}

TEST(RealFft, ConstantGoesToBinZeroOnly) {
  std::vector<float> spec = forward(std::vector<float>(N, 1.0f));
  // Bin 0 sums 4096 ones, exactly representable; the other bins only need to be near zero, since
  // rounding may leave a residue.
  EXPECT_EQ(spec[0], (float)N);
  EXPECT_EQ(spec[1], 0.0f);
  for (int k = 1; k < BINS; k++)
    ASSERT_LT(std::hypot(spec[2 * k], spec[2 * k + 1]), 1e-3) << "bin " << k;
}

TEST(RealFft, BinsZeroAndHalfHaveNoImaginaryPart) {
  for (unsigned seed = 1; seed <= 5; seed++) {
    std::vector<float> spec = forward(random_signal(N, seed));
    // For real input bins 0 and H are real, so their imaginary slots must hold exactly zero, not a
    // rounding residue.
    EXPECT_EQ(spec[1], 0.0f) << "seed " << seed;
    EXPECT_EQ(spec[2 * H + 1], 0.0f) << "seed " << seed;
  }
}

TEST(RealFft, InverseIgnoresImaginaryPartsOfBinsZeroAndHalf) {
  std::vector<float> spec = forward(random_signal(N, 2));
  std::vector<float> plain = inverse(spec);
  // These slots are arbitrary values the inverse must never read: the output has to stay bit for
  // bit the same.
  spec[1] = 123.0f;
  spec[2 * H + 1] = -7.5f;
  EXPECT_TRUE(same_bits(inverse(spec), plain));
}

TEST(RealFft, WritesExactlyItsOutputAndLeavesTheInputAlone) {
  constexpr float GUARD = -12345.0f;
  constexpr int GUARDS = 16;
  std::vector<float> x = random_signal(N, 3);
  const std::vector<float> x_copy = x;

  // NaN marks any float the transform leaves unwritten; the GUARD values after the end catch any
  // write past it.
  std::vector<float> spec(2 * BINS + GUARDS, NAN);
  std::fill(spec.begin() + 2 * BINS, spec.end(), GUARD);
  om_fft_forward(x.data(), N, spec.data());
  EXPECT_TRUE(same_bits(x, x_copy));
  for (int i = 0; i < 2 * BINS; i++) ASSERT_FALSE(std::isnan(spec[i])) << "float " << i;
  for (int i = 2 * BINS; i < 2 * BINS + GUARDS; i++) ASSERT_EQ(spec[i], GUARD) << "float " << i;

  // Dropping the guards leaves exactly 2*BINS floats, so the input copy compares only the spectrum
  // the inverse is given.
  spec.resize(2 * BINS);
  const std::vector<float> spec_copy = spec;
  std::vector<float> y(N + GUARDS, NAN);
  std::fill(y.begin() + N, y.end(), GUARD);
  om_ifft_inverse(spec.data(), N, y.data());
  EXPECT_TRUE(same_bits(spec, spec_copy));
  for (int i = 0; i < N; i++) ASSERT_FALSE(std::isnan(y[i])) << "float " << i;
  for (int i = N; i < N + GUARDS; i++) ASSERT_EQ(y[i], GUARD) << "float " << i;
}

// Straightforward double-precision DFT of a real signal, bins 0 to n/2.
std::vector<double> dft(const std::vector<float> &x) {
  const int n = (int)x.size();
  std::vector<double> out(n + 2);
  for (int k = 0; k <= n / 2; k++) {
    double re = 0, im = 0;
    for (int m = 0; m < n; m++) {
      // k*m is reduced mod n before scaling, which keeps the angle in [0, 2π) and the cosine and
      // sine precise in double.
      double a = -2.0 * M_PI * (double)((long)k * m % n) / n;
      re += x[m] * std::cos(a);
      im += x[m] * std::sin(a);
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
  return out;
}

// The 1/n-scaled inverse DFT of the conjugate-symmetric extension of bins.
std::vector<double> idft(const std::vector<float> &bins, int n) {
  std::vector<double> out(n);
  for (int m = 0; m < n; m++) {
    // bins[n] is the real part of the Nyquist bin; its term e^{iπm} is +1 or -1 by the parity of
    // m. The imaginary slots bins[1] and bins[n+1] are never read.
    double sum = bins[0] + (m % 2 ? -1.0 : 1.0) * bins[n];
    for (int k = 1; k < n / 2; k++) {
      double a = 2.0 * M_PI * (double)((long)k * m % n) / n;
      // Bins 1 to n/2-1 stand for their conjugate mirrors too, hence the factor 2 on the real part
      // of X_k e^{iθ}, which is re cos θ − im sin θ.
      sum += 2.0 * (bins[2 * k] * std::cos(a) - bins[2 * k + 1] * std::sin(a));
    }
    out[m] = sum / n;
  }
  return out;
}

}  // namespace

// Failure messages name the path.
void PrintTo(OmFftPath path, std::ostream *os) {
  *os << (path == OmFftPath::Scalar ? "Scalar" : path == OmFftPath::Sse2 ? "Sse2" : "Avx2");
}

namespace {

// Every vector path on its own, whatever om_fft_forward picks on this
// processor: the widths split the transform differently, and each length
// range goes to a different width (below 32 points plain floats, up to 64
// four lanes, from 128 eight lanes), so the table has lengths on both sides
// of each boundary.
class RealFftPath : public ::testing::TestWithParam<OmFftPath> {
 protected:
  void SetUp() override {
    // A skip, not a failure, on a processor without this path.
    if (!om_fft_path_available(GetParam())) GTEST_SKIP() << "path not available on this processor";
  }
  std::vector<float> forward_on(const std::vector<float> &x) {
    std::vector<float> spectrum(x.size() + 2);
    om_fft_forward_on(GetParam(), x.data(), (int)x.size(), spectrum.data());
    return spectrum;
  }
  std::vector<float> inverse_on(const std::vector<float> &spectrum) {
    std::vector<float> y(spectrum.size() - 2);
    om_ifft_inverse_on(GetParam(), spectrum.data(), (int)y.size(), y.data());
    return y;
  }
};

TEST_P(RealFftPath, MatchesADoublePrecisionDft) {
  // Tolerances a little above the largest errors measured over 20 seeds
  // (6 from 2048 points) on every path; the split twiddles are exact to
  // float rounding, so the error hardly grows with the length.
  struct Case {
    int n;
    double forward, inverse;
  };
  // Every power of two from 2 to N, each with its forward and inverse tolerance.
  const Case cases[] = {{2, 1e-7, 5e-8},      {4, 2e-7, 5e-8},     {8, 4e-7, 1e-7},
                        {16, 7e-7, 1e-7},     {32, 1.5e-6, 1e-7},  {64, 2e-6, 5e-8},
                        {128, 3e-6, 5e-8},    {256, 5e-6, 4e-8},   {512, 7e-6, 3e-8},
                        {1024, 1.5e-5, 3e-8}, {2048, 2e-5, 2e-8},  {N, 3e-5, 2e-8}};
  for (const Case &c : cases) {
    const int n = c.n;
    std::vector<float> x = random_signal(n, 4);
    std::vector<float> spectrum = forward_on(x);
    std::vector<double> ref = dft(x);
    for (int i = 0; i < n + 2; i++)
      ASSERT_NEAR(spectrum[i], ref[i], c.forward) << "n " << n << " float " << i;
    EXPECT_EQ(spectrum[1], 0.0f) << "n " << n;
    EXPECT_EQ(spectrum[n + 1], 0.0f) << "n " << n;

    // Random bins, nonzero imaginary slots at DC and Nyquist included; idft ignores those slots as
    // well, so agreement also shows the path ignores them.
    std::vector<float> bins = random_signal(n + 2, 5);
    std::vector<float> y = inverse_on(bins);
    std::vector<double> y_ref = idft(bins, n);
    for (int m = 0; m < n; m++) ASSERT_NEAR(y[m], y_ref[m], c.inverse) << "n " << n << " sample " << m;
  }
}

// The vector loops run in blocks with a scalar rest; exactly sized buffers
// between guards show any block that reads or writes past its end.
TEST_P(RealFftPath, WritesExactlyItsOutputAndLeavesTheInputAlone) {
  constexpr float GUARD = -12345.0f;
  constexpr int GUARDS = 16;
  // Lengths on both sides of each width boundary; input, spectrum and output all have GUARDS
  // floats on both sides.
  for (int n : {2, 8, 32, 64, 128, N}) {
    std::vector<float> x(n + 2 * GUARDS, GUARD);
    const std::vector<float> signal = random_signal(n, 3);
    std::copy(signal.begin(), signal.end(), x.begin() + GUARDS);
    const std::vector<float> x_copy = x;
    std::vector<float> spectrum(n + 2 + 2 * GUARDS, GUARD);
    om_fft_forward_on(GetParam(), x.data() + GUARDS, n, spectrum.data() + GUARDS);
    EXPECT_TRUE(same_bits(x, x_copy)) << "n " << n;
    for (int i = 0; i < (int)spectrum.size(); i++) {
      const bool inside = i >= GUARDS && i < GUARDS + n + 2;
      // Outside the written span every float must still be GUARD, and inside none may be.
      ASSERT_EQ(spectrum[i] == GUARD, !inside) << "n " << n << " float " << i;
    }

    const std::vector<float> spectrum_copy = spectrum;
    std::vector<float> y(n + 2 * GUARDS, GUARD);
    om_ifft_inverse_on(GetParam(), spectrum.data() + GUARDS, n, y.data() + GUARDS);
    EXPECT_TRUE(same_bits(spectrum, spectrum_copy)) << "n " << n;
    for (int i = 0; i < (int)y.size(); i++) {
      const bool inside = i >= GUARDS && i < GUARDS + n;
      ASSERT_EQ(y[i] == GUARD, !inside) << "n " << n << " float " << i;
    }
    // And the samples come back.
    for (int i = 0; i < n; i++) ASSERT_NEAR(y[GUARDS + i], signal[i], 1e-6) << "n " << n << " sample " << i;
  }
}

TEST_P(RealFftPath, UnsupportedLengthsLeaveTheOutputUntouched) {
  // Zero, one, negative, not powers of two, and past OM_FFT_MAX_N: the output must stay all 7.0f,
  // so nothing at all was written.
  for (int n : {0, 1, -4, 6, 4095, 2 * OM_FFT_MAX_N}) {
    std::vector<float> in(16400, 0.5f);
    std::vector<float> out(16400, 7.0f);
    om_fft_forward_on(GetParam(), in.data(), n, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; })) << n;
    // The same buffer of 0.5f serves as a spectrum here; only the length matters.
    om_ifft_inverse_on(GetParam(), in.data(), n, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; })) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RealFftPath,
                         ::testing::Values(OmFftPath::Scalar, OmFftPath::Sse2, OmFftPath::Avx2),
                         [](const ::testing::TestParamInfo<OmFftPath> &info) {
                           // Gives each instantiation a readable name suffix; the final return
                           // only covers a value outside the three listed.
                           switch (info.param) {
                             case OmFftPath::Scalar: return std::string("Scalar");
                             case OmFftPath::Sse2: return std::string("Sse2");
                             case OmFftPath::Avx2: return std::string("Avx2");
                           }
                           return std::string("Unknown");
                         });

// The library's own choice is one of the paths: the same bits as that path.
TEST(RealFft, PicksOneOfThePaths) {
  std::vector<float> x = random_signal(N, 6);
  std::vector<float> spectrum = forward(x);
  std::vector<float> y = inverse(spectrum);
  bool matched = false;
  for (OmFftPath path : {OmFftPath::Scalar, OmFftPath::Sse2, OmFftPath::Avx2}) {
    if (!om_fft_path_available(path)) continue;
    std::vector<float> spectrum_on(N + 2), y_on(N);
    om_fft_forward_on(path, x.data(), N, spectrum_on.data());
    om_ifft_inverse_on(path, spectrum.data(), N, y_on.data());
    // The library's own transform must equal, bit for bit, the forward and the inverse of at least
    // one available path; the inverse on each path is fed the library's spectrum, so both inverses
    // start from the same bins.
    matched |= same_bits(spectrum, spectrum_on) && same_bits(y, y_on);
  }
  EXPECT_TRUE(matched);
}

TEST(RealFft, TwoPointTransforms) {
  // For [3, 1]: bin 0 is 3+1 = 4 and bin 1 is 3−1 = 2, both real.
  std::vector<float> spec = forward({3.0f, 1.0f});
  EXPECT_EQ(spec[0], 4.0f);
  EXPECT_EQ(spec[1], 0.0f);
  EXPECT_EQ(spec[2], 2.0f);
  EXPECT_EQ(spec[3], 0.0f);
  // The 9s sit in the ignored imaginary slots: (4+2)/2 = 3 and (4−2)/2 = 1.
  EXPECT_EQ(inverse({4.0f, 9.0f, 2.0f, 9.0f}), (std::vector<float>{3.0f, 1.0f}));
}

TEST(RealFft, UnsupportedLengthsLeaveTheOutputUntouched) {
  for (int n : {0, 1, -4, 6, 4095, 2 * OM_FFT_MAX_N}) {
    std::vector<float> in(16400, 0.5f);
    std::vector<float> out(16400, 7.0f);
    om_fft_forward(in.data(), n, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; })) << n;
    om_ifft_inverse(in.data(), n, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; })) << n;
  }
}

// The plans are made by whichever call comes first, so several threads start
// at once in a fresh copy of this program, where no transform has run yet.
// Each must get exactly what a lone thread gets afterwards. Returns the number
// of results that differ.
int transforms_differ_across_threads() {
  // Each thread makes 25 rounds of the 4 lengths, 100 results, and uses its own index as the seed.
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 25;
  const std::vector<int> lengths = {N, 2, 64, 1024};
  auto round_trip = [&](int t, size_t i) { return inverse(forward(random_signal(lengths[i], t))); };
  std::vector<std::vector<std::vector<float>>> got(THREADS);
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&, t] {
      // Holds each thread until all four have arrived, so their first transforms overlap.
      start.arrive_and_wait();
      for (int round = 0; round < ROUNDS; round++)
        for (size_t i = 0; i < lengths.size(); i++) got[t].push_back(round_trip(t, i));
    });
  for (std::thread &thread : threads) thread.join();
  int differ = 0;
  for (int t = 0; t < THREADS; t++)
    for (size_t j = 0; j < got[t].size(); j++)
      differ += !same_bits(got[t][j], round_trip(t, j % lengths.size()));
  return differ;
}

TEST(RealFft, ThreadsAtOnceFromTheFirstCallGetTheSameResults) {
  // In the threadsafe style the child re-executes the test binary to run this test alone, so no
  // transform has run in it before the threads start.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "differ=%d\n", transforms_differ_across_threads());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "differ=0");
}

}  // namespace
