// One iteration of the multichannel Wiener filter over a chunk: the stems'
// first estimates (the models' magnitudes with the mixture's phase) give
// each stem a power per bin and frame and a 2x2 spatial covariance per bin;
// the filter then shares the complex stereo mixture out between the stems
// by those, so that a source off the centre goes with the stem whose
// estimates lie where it lies. Whatever the filter leaves unassigned (the
// part its regularisation holds back, or all of a bin it cannot judge) goes
// to the stems in proportion to their power there: the stems add up to the
// mixture in every bin, whatever the models say.
#include <cmath>
#include <complex>

#include "families/umx/chunk_buffers.h"
#include "families/umx/chunk_loop.h"
#include "families/umx/umx_stft.h"

namespace {

using cd = std::complex<double>;

// Added to the diagonal of the mixture's covariance, relative to its trace:
// keeps the inverse bounded where the stems' spatial images are nearly
// parallel, without colouring a well-conditioned bin. A floor relative to
// the bin's own power holds at every level, where an absolute one decides
// quiet bins on its own and is lost in the rounding of loud ones.
constexpr double LOADING = 1e-6;
// Below this determinant, relative to the trace squared, the mixture's
// covariance has one spatial direction only (the channels of the stems
// agree, as in a mono recording or at the centre of a mix), and its inverse
// would be rounding noise: the stems then share by power alone, which for
// equal channels is the filter's exact answer.
constexpr double RANK_ONE = 1e-9;

// The first estimate of stem s, channel ch, bin k, frame f: the model's
// magnitude with the mixture's phase.
inline cd first_estimate(const ChunkBuffers &b, int s, int ch, int k, int f) {
  const float *x = spec_frame(b.spec, ch, f) + 2 * k;
  const double mixture = b.mag[block_index(ch, k, f)];
  if (!(mixture > 0.0)) return 0.0;
  const double gain = b.masked[s][block_index(ch, k, f)] / mixture;
  return std::isfinite(gain) ? cd(x[0], x[1]) * gain : 0.0;
}

// The spatial covariance of every stem in every bin over the chunk's frames,
// normalised by the stem's power; a stem silent in a bin gets the identity.
void spatial_covariances(ChunkBuffers &b, int frames) {
  for (int s = 0; s < N_STEMS; s++)
    for (int k = 0; k < N_BINS; k++) {
      double r00 = 0.0, r11 = 0.0, power = 0.0;
      cd r01 = 0.0;
      for (int f = 0; f < frames; f++) {
        const cd y0 = first_estimate(b, s, 0, k, f), y1 = first_estimate(b, s, 1, k, f);
        r00 += std::norm(y0);
        r11 += std::norm(y1);
        r01 += y0 * std::conj(y1);
        power += 0.5 * (std::norm(y0) + std::norm(y1));
      }
      SpatialCovariance &c = b.wiener_cov[s][k];
      if (power > 0.0 && std::isfinite(power))
        c = {r00 / power, r11 / power, r01.real() / power, r01.imag() / power};
      else
        c = {1.0, 1.0, 0.0, 0.0};
    }
}

// Filters bin k of frame f: y[s][ch] receives stem s, and the four add up to
// the mixture's (x0, x1).
void filter_bin(const ChunkBuffers &b, int k, int f, cd x0, cd x1, cd y[N_STEMS][2]) {
  double v[N_STEMS];
  double c00 = 0.0, c11 = 0.0, v_sum = 0.0;
  cd c01 = 0.0;
  for (int s = 0; s < N_STEMS; s++) {
    const cd e0 = first_estimate(b, s, 0, k, f), e1 = first_estimate(b, s, 1, k, f);
    v[s] = 0.5 * (std::norm(e0) + std::norm(e1));
    v_sum += v[s];
    const SpatialCovariance &r = b.wiener_cov[s][k];
    c00 += v[s] * r.r00;
    c11 += v[s] * r.r11;
    c01 += v[s] * cd(r.r01_re, r.r01_im);
    y[s][0] = y[s][1] = 0.0;
  }
  const double trace = c00 + c11;
  if (trace > 0.0 && std::isfinite(trace)) {
    const double det = c00 * c11 - std::norm(c01);
    if (det > RANK_ONE * trace * trace) {
      // C^-1 x, shared by every stem's filter v_s R_s C^-1.
      const double l00 = c00 + LOADING * trace, l11 = c11 + LOADING * trace;
      const double loaded_det = l00 * l11 - std::norm(c01);
      const cd z0 = (l11 * x0 - c01 * x1) / loaded_det;
      const cd z1 = (-std::conj(c01) * x0 + l00 * x1) / loaded_det;
      for (int s = 0; s < N_STEMS; s++) {
        const SpatialCovariance &r = b.wiener_cov[s][k];
        const cd r01(r.r01_re, r.r01_im);
        y[s][0] = v[s] * (r.r00 * z0 + r01 * z1);
        y[s][1] = v[s] * (std::conj(r01) * z0 + r.r11 * z1);
      }
    } else {
      // The single-channel filter: v_s tr(R_s) / tr(C).
      for (int s = 0; s < N_STEMS; s++) {
        const SpatialCovariance &r = b.wiener_cov[s][k];
        const double gain = v[s] * (r.r00 + r.r11) / trace;
        y[s][0] = gain * x0;
        y[s][1] = gain * x1;
      }
    }
  }
  // What is left goes by the stems' power, or a quarter each where no stem
  // has any.
  cd left0 = x0, left1 = x1;
  for (int s = 0; s < N_STEMS; s++) {
    left0 -= y[s][0];
    left1 -= y[s][1];
  }
  const bool by_power = v_sum > 0.0 && std::isfinite(v_sum);
  for (int s = 0; s < N_STEMS; s++) {
    const double share = by_power ? v[s] / v_sum : 0.25;
    y[s][0] += share * left0;
    y[s][1] += share * left1;
  }
}

}  // namespace

void wiener_resynthesise(ChunkBuffers &b, int keep, int frames, float *const *acc) {
  spatial_covariances(b, frames);
  for (int f = keep; f < frames; f++) {
    // out_spec holds this frame's filtered stems: slot 2s + ch.
    for (int k = 0; k < N_BINS; k++) {
      const float *x0p = spec_frame(b.spec, 0, f) + 2 * k;
      const float *x1p = spec_frame(b.spec, 1, f) + 2 * k;
      cd y[N_STEMS][2];
      filter_bin(b, k, f, cd(x0p[0], x0p[1]), cd(x1p[0], x1p[1]), y);
      for (int s = 0; s < N_STEMS; s++)
        for (int ch = 0; ch < 2; ch++) {
          float *o = b.out_spec + ((long)(2 * s + ch) * N_BINS + k) * 2;
          o[0] = (float)y[s][ch].real();
          o[1] = (float)y[s][ch].imag();
        }
    }
    for (int s = 0; s < N_STEMS; s++)
      for (int ch = 0; acc[s] && ch < 2; ch++) {
        float *dst = acc[s] + 2 * (int64_t)f * HOP + ch;
        umx_stft().add_frame(b.out_spec + (long)(2 * s + ch) * N_BINS * 2, 0, dst, 2, N_FFT);
      }
  }
}
