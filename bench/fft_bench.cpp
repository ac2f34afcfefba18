// The library's real transforms, on each of its vector paths and on the one
// it picks, against KissFFT's real transforms (kiss_fftr / kiss_fftri, what
// the library ran on before) and FFTW's single-precision r2c/c2r plans
// (FFTW_MEASURE, one thread), on the same data, for 2048 and 4096 points.
// FFTW is only the yardstick: its licence would bind the library's.
//
// Every case runs in repetitions; compare the "_min" rows, the least disturbed
// by other work on the machine:
//   ombrelt_fft_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_paths.h"

namespace {

void fill_signal(float *x, int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < n; i++) x[i] = u(rng);
}

float max_abs_diff(const float *a, const float *b, int count, float scale_b = 1.0f) {
  float diff = 0;
  for (int i = 0; i < count; i++) diff = std::fmax(diff, std::fabs(a[i] - b[i] * scale_b));
  return diff;
}

// The library's choice (path < 0) or one path.
void BM_om_forward(benchmark::State &state, int n, int path) {
  if (path >= 0 && !om_fft_path_available((OmFftPath)path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  std::vector<float> in(n), out(n + 2);
  fill_signal(in.data(), n);
  for (auto _ : state) {
    if (path < 0)
      om_fft_forward(in.data(), n, out.data());
    else
      om_fft_forward_on((OmFftPath)path, in.data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_om_inverse(benchmark::State &state, int n, int path) {
  if (path >= 0 && !om_fft_path_available((OmFftPath)path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  std::vector<float> sig(n), in(n + 2), out(n);
  fill_signal(sig.data(), n);
  om_fft_forward(sig.data(), n, in.data());
  for (auto _ : state) {
    if (path < 0)
      om_ifft_inverse(in.data(), n, out.data());
    else
      om_ifft_inverse_on((OmFftPath)path, in.data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_kiss_fftr(benchmark::State &state, int n) {
  kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  std::vector<float> in(n), ours(n + 2);
  std::vector<kiss_fft_cpx> out(n / 2 + 1);
  fill_signal(in.data(), n);
  for (auto _ : state) {
    kiss_fftr(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Both must compute the same transform for the times to compare.
  om_fft_forward(in.data(), n, ours.data());
  state.counters["max_abs_diff"] = max_abs_diff(ours.data(), &out[0].r, n + 2);
  kiss_fftr_free(cfg);
}

// kiss_fftri leaves out the 1/n.
void BM_kiss_fftri(benchmark::State &state, int n) {
  kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  std::vector<float> sig(n), out(n), ours(n);
  std::vector<kiss_fft_cpx> in(n / 2 + 1);
  fill_signal(sig.data(), n);
  om_fft_forward(sig.data(), n, &in[0].r);
  for (auto _ : state) {
    kiss_fftri(cfg, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  om_ifft_inverse(&in[0].r, n, ours.data());
  state.counters["max_abs_diff"] = max_abs_diff(ours.data(), out.data(), n, 1.0f / (float)n);
  kiss_fftr_free(cfg);
}

void BM_fftw_r2c(benchmark::State &state, int n) {
  float *in = fftwf_alloc_real(n);
  fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  fill_signal(in, n);  // planning with FFTW_MEASURE overwrites the arrays
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  std::vector<float> ours(n + 2);
  om_fft_forward(in, n, ours.data());
  state.counters["max_abs_diff"] = max_abs_diff(ours.data(), &out[0][0], n + 2);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

// An FFTW c2r plan destroys its input, so the spectrum is copied back before
// every transform (one copy of n + 2 floats, as a caller keeping its spectrum
// would pay).
void BM_fftw_c2r(benchmark::State &state, int n) {
  const int bins = n / 2 + 1;
  float *sig = fftwf_alloc_real(n);
  fftwf_complex *spectrum = fftwf_alloc_complex(bins);
  fftwf_complex *in = fftwf_alloc_complex(bins);
  float *out = fftwf_alloc_real(n);
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
  fill_signal(sig, n);
  om_fft_forward(sig, n, (float *)spectrum);
  for (auto _ : state) {
    std::memcpy(in, spectrum, sizeof(fftwf_complex) * bins);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  std::vector<float> ours(n);
  om_ifft_inverse((const float *)spectrum, n, ours.data());
  state.counters["max_abs_diff"] = max_abs_diff(ours.data(), out, n, 1.0f / (float)n);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
  fftwf_free(spectrum);
  fftwf_free(sig);
}

double min_of(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// The names without a length are the 4096-point cases (bench/run.sh reads
// those); the library's cases without a path are the path it picks.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const std::pair<const char *, int> paths[] = {
      {"", -1}, {"/path:scalar", (int)OmFftPath::Scalar}, {"/path:sse2", (int)OmFftPath::Sse2},
      {"/path:avx2", (int)OmFftPath::Avx2}};
  std::vector<benchmark::internal::Benchmark *> all;
  for (int n : {4096, 2048}) {
    const std::string len = n == 4096 ? "" : "/n:" + std::to_string(n);
    for (const auto &[suffix, path] : paths)
      all.push_back(benchmark::RegisterBenchmark(("BM_om_fft_forward" + len + suffix).c_str(),
                                                 BM_om_forward, n, path));
    all.push_back(benchmark::RegisterBenchmark(("BM_kiss_fftr" + len).c_str(), BM_kiss_fftr, n));
    all.push_back(benchmark::RegisterBenchmark(("BM_fftw_r2c" + len).c_str(), BM_fftw_r2c, n));
    for (const auto &[suffix, path] : paths)
      all.push_back(benchmark::RegisterBenchmark(("BM_om_ifft_inverse" + len + suffix).c_str(),
                                                 BM_om_inverse, n, path));
    all.push_back(benchmark::RegisterBenchmark(("BM_kiss_fftri" + len).c_str(), BM_kiss_fftri, n));
    all.push_back(benchmark::RegisterBenchmark(("BM_fftw_c2r" + len).c_str(), BM_fftw_c2r, n));
  }
  for (auto *b : all) b->ComputeStatistics("min", min_of);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
