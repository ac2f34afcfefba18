// The real transforms on a complex FFT of half the length: the n samples are
// read as n/2 complex values, transformed, and split into the n/2 + 1 bins
// (forward); the inverse merges the bins into n/2 complex values first and
// runs the forward complex transform with real and imaginary parts swapped,
// which conjugates it.
//
// The complex FFT (fft_kernel.inc) is compiled for three vector widths: plain
// floats, SSE2 (four lanes, part of every x86-64) and AVX2 (eight lanes, used
// when the processor has it). The widest one a length allows is picked once,
// at the first call. The widths split the transform differently, so their
// results may differ in the last bits; on one machine a length always takes the
// same path, and the results are reproducible.
#include "dsp/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "dsp/fft_paths.h"

#if defined(__x86_64__)
#define OM_FFT_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr int MAX_H = OM_FFT_MAX_N / 2;
constexpr int MAX_LOG2 = 12;
static_assert(1 << MAX_LOG2 == OM_FFT_MAX_N);

int log2_of(int h) {
  int l = 0;
  while ((1 << l) < h) l++;
  return l;
}

// The four-step tables exist for the two vector widths 4 and 8 (index 0, 1).
// Their room: for each half length h >= W * W, h values.
constexpr int four_step_room(int w) {
  int room = 0;
  for (int h = w * w; h <= MAX_H; h *= 2) room += h;
  return room;
}

struct Tables {
  // e^(-2*pi*i*k/OM_FFT_MAX_N) for every k, computed in double: a transform
  // of m points takes every (OM_FFT_MAX_N / m)-th value.
  float cos_max[OM_FFT_MAX_N];
  float sin_max[OM_FFT_MAX_N];
  // Per width W and half length h, from four_step_offset: the column twiddles
  // e^(-2*pi*i*k*c/h) at [k * h / W + c] for k < W and c < h / W.
  float four_step_cos[2][four_step_room(4)];
  float four_step_sin[2][four_step_room(4)];
  int four_step_offset[2][MAX_LOG2 + 1];
  // Per half length h, from split_offset: the split twiddles
  // e^(-2*pi*i*k/(2h)) for k < h, contiguous for vector loads.
  float split_cos[OM_FFT_MAX_N];
  float split_sin[OM_FFT_MAX_N];
  int split_offset[MAX_LOG2 + 1];
};

Tables make_tables() {
  Tables t{};
  for (int k = 0; k < OM_FFT_MAX_N; k++) {
    const double angle = -2.0 * std::numbers::pi * (double)k / (double)OM_FFT_MAX_N;
    t.cos_max[k] = (float)std::cos(angle);
    t.sin_max[k] = (float)std::sin(angle);
  }
  int used = 0;
  for (int h = 1; h <= MAX_H; h *= 2) {
    t.split_offset[log2_of(h)] = used;
    for (int k = 0; k < h; k++) {
      t.split_cos[used + k] = t.cos_max[k * (MAX_H / h)];
      t.split_sin[used + k] = t.sin_max[k * (MAX_H / h)];
    }
    used += h;
  }
  const int widths[2] = {4, 8};
  for (int wi = 0; wi < 2; wi++) {
    const int w = widths[wi];
    used = 0;
    for (int h = w * w; h <= MAX_H; h *= 2) {
      t.four_step_offset[wi][log2_of(h)] = used;
      const int h2 = h / w;
      for (int k = 0; k < w; k++)
        for (int c = 0; c < h2; c++) {
          // k * c < h: reduce the angle exactly in integers first.
          const double angle = -2.0 * std::numbers::pi * (double)(k * c % h) / (double)h;
          t.four_step_cos[wi][used + k * h2 + c] = (float)std::cos(angle);
          t.four_step_sin[wi][used + k * h2 + c] = (float)std::sin(angle);
        }
      used += h;
    }
  }
  return t;
}

static_assert(four_step_room(8) <= four_step_room(4));

// Made on the first call from whichever thread; read-only afterwards.
const Tables &tables() {
  static const Tables t = make_tables();
  return t;
}

#define OM_TARGET
namespace scalar {
struct Ops {
  using V = float;
  static constexpr int W = 1;
  static V load(const float *p) { return *p; }
  static void store(float *p, V v) { *p = v; }
  static V set1(float x) { return x; }
  static void load_pairs(const float *p, V &re, V &im) {
    re = p[0];
    im = p[1];
  }
  static void store_pairs(float *p, V re, V im) {
    p[0] = re;
    p[1] = im;
  }
  static V reverse(V v) { return v; }
  static void transpose(V *) {}
};
#include "dsp/fft_kernel.inc"
}  // namespace scalar

#ifdef OM_FFT_X86
namespace sse2 {
struct Ops {
  using V = __m128;
  static constexpr int W = 4;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V v) { _mm_storeu_ps(p, v); }
  static V set1(float x) { return _mm_set1_ps(x); }
  static void load_pairs(const float *p, V &re, V &im) {
    const V a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void store_pairs(float *p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
  static V reverse(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
  static void transpose(V *r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};
#include "dsp/fft_kernel.inc"
}  // namespace sse2
#undef OM_TARGET

#define OM_TARGET __attribute__((target("avx2")))
namespace avx2 {
struct Ops {
  using V = __m256;
  static constexpr int W = 8;
  OM_TARGET static V load(const float *p) { return _mm256_loadu_ps(p); }
  OM_TARGET static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  OM_TARGET static V set1(float x) { return _mm256_set1_ps(x); }
  // Within each 128-bit half first, then the 64-bit quarters into order.
  OM_TARGET static void load_pairs(const float *p, V &re, V &im) {
    const V a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    const V r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const V i = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  OM_TARGET static void store_pairs(float *p, V re, V im) {
    const V lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  OM_TARGET static V reverse(V v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  // Eight rows of eight: pairs, then quads within each 128-bit half, then
  // the halves across.
  OM_TARGET static void transpose(V *r) {
    const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const V u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const V u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const V u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const V u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
};
#include "dsp/fft_kernel.inc"
}  // namespace avx2
#endif
#undef OM_TARGET

// One width's functions.
struct Kernel {
  void (*forward)(const Tables &, int, const float *, const float *, float *, float *);
  void (*inverse)(const Tables &, int, const float *, const float *, float *, float *);
  void (*split)(const Tables &, int, const float *, const float *, float *);
  void (*merge)(const Tables &, int, const float *, float, float *, float *);
};

// The widest kernel for half length h on a path: the four-step split needs
// h >= W * W.
Kernel kernel_for(OmFftPath path, int h) {
#ifdef OM_FFT_X86
  if (path == OmFftPath::Avx2 && h >= 64)
    return {avx2::complex_fft<false>, avx2::complex_fft<true>, avx2::split, avx2::merge};
  if (path != OmFftPath::Scalar && h >= 16)
    return {sse2::complex_fft<false>, sse2::complex_fft<true>, sse2::split, sse2::merge};
#else
  (void)path;
#endif
  (void)h;
  return {scalar::complex_fft<false>, scalar::complex_fft<true>, scalar::split, scalar::merge};
}

OmFftPath detect_best_path() {
#ifdef OM_FFT_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return OmFftPath::Avx2;
  return OmFftPath::Sse2;
#else
  return OmFftPath::Scalar;
#endif
}

OmFftPath best_path() {
  static const OmFftPath path = detect_best_path();
  return path;
}

bool supported_length(int n) { return n >= 2 && n <= OM_FFT_MAX_N && (n & (n - 1)) == 0; }

}  // namespace

bool om_fft_path_available(OmFftPath path) {
  switch (path) {
    case OmFftPath::Scalar: return true;
#ifdef OM_FFT_X86
    case OmFftPath::Sse2: return true;
    case OmFftPath::Avx2: return best_path() == OmFftPath::Avx2;
#endif
    default: return false;
  }
}

void om_fft_forward_on(OmFftPath path, const float *in, int n, float *out) {
  if (!supported_length(n) || !om_fft_path_available(path)) return;
  const Tables &t = tables();
  const int h = n / 2;
  const Kernel kernel = kernel_for(path, h);
  alignas(64) float zr[MAX_H], zi[MAX_H];
  kernel.forward(t, h, in, nullptr, zr, zi);
  // Bins 0 and h both come from Z[0].
  out[0] = zr[0] + zi[0];
  out[1] = 0.0f;
  out[2 * h] = zr[0] - zi[0];
  out[2 * h + 1] = 0.0f;
  kernel.split(t, h, zr, zi, out);
}

void om_ifft_inverse_on(OmFftPath path, const float *in, int n, float *out) {
  if (!supported_length(n) || !om_fft_path_available(path)) return;
  const Tables &t = tables();
  const int h = n / 2;
  const Kernel kernel = kernel_for(path, h);
  // The merged values are scaled by 1/n on the way (a power of two, so no
  // rounding of its own); the transform itself is unscaled.
  const float r = 1.0f / (float)n;
  alignas(64) float zr[MAX_H], zi[MAX_H];
  zr[0] = (in[0] + in[2 * h]) * r;
  zi[0] = (in[0] - in[2 * h]) * r;
  kernel.merge(t, h, in, r, zr, zi);
  // The inverse transform is the forward one with real and imaginary parts
  // swapped on the way in and out.
  kernel.inverse(t, h, zi, zr, out, nullptr);
}

void om_fft_forward(const float *in, int n, float *out) { om_fft_forward_on(best_path(), in, n, out); }

void om_ifft_inverse(const float *in, int n, float *out) { om_ifft_inverse_on(best_path(), in, n, out); }
