// The transforms around the network, on the engine's real FFT and Hann window.
// The forward transform reads frames that start HTD_LEFT_PAD samples before the
// window and end up to a frame past it, both ends mirrored (the edge sample
// not repeated). The inverse undoes it the way the centred inverse STFT the
// networks were trained against does: overlap-add of windowed frames divided
// by the summed squared windows.
#include "families/htdemucs/cac_stft.h"

#include <algorithm>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/window.h"
#include "families/htdemucs/transform_geometry.h"

static_assert(HTD_NFFT == HANN_LENGTH && HTD_NFFT <= OM_FFT_MAX_N);

namespace {

// Mirrors an index that lies at most segment - 1 samples outside [0, segment).
int64_t reflect(int64_t i, int64_t segment) {
  if (i < 0) return -i;
  if (i >= segment) return 2 * (segment - 1) - i;
  return i;
}

// The frame of window samples [start, start + HTD_NFFT) of one channel.
void read_frame(const float *x, int64_t segment, int64_t start, float *frame) {
  if (start >= 0 && start + HTD_NFFT <= segment) {
    std::memcpy(frame, x + start, sizeof(float) * HTD_NFFT);
    return;
  }
  for (int n = 0; n < HTD_NFFT; n++) frame[n] = x[reflect(start + n, segment)];
}

}  // namespace

void cac_stft(const float *mix, int64_t segment, float *spec) {
  build_windows();
  const int64_t frames = htd_frames(segment);
  const int64_t plane = (int64_t)HTD_BINS * frames;
  float frame[HTD_NFFT];
  float bins[HTD_NFFT + 2];
  for (int c = 0; c < 2; c++) {
    const float *x = mix + c * segment;
    float *re = spec + (2 * c) * plane;
    float *im = spec + (2 * c + 1) * plane;
    for (int64_t j = 0; j < frames; j++) {
      read_frame(x, segment, j * HTD_HOP - HTD_LEFT_PAD, frame);
      for (int n = 0; n < HTD_NFFT; n++) frame[n] *= g_win[n];
      om_fft_forward(frame, HTD_NFFT, bins);
      for (int k = 0; k < HTD_BINS; k++) {
        re[k * frames + j] = bins[2 * k] * HTD_STFT_SCALE;
        im[k * frames + j] = bins[2 * k + 1] * HTD_STFT_SCALE;
      }
    }
  }
}

CacIstft::CacIstft(int64_t segment)
    : segment_(segment), frames_(htd_frames(segment)), envelope_(segment), overlap_add_(segment) {
  build_windows();
  // The centred transform adds two frames of silence on each side; its frame
  // m starts at window sample (m - 2) * HTD_HOP - HTD_LEFT_PAD. Every window
  // sample lies under four frames, and the sum of their squared windows is 1.5
  // only to float rounding, which the division must repeat.
  const int64_t last_frame = frames_ + 3;
  const int64_t lead = 2 * HTD_HOP + HTD_LEFT_PAD;
  for (int64_t t = 0; t < segment; t++) {
    const int64_t u = t + lead;  // the sample's place in the centred transform
    const int64_t first = u >= HTD_NFFT ? (u - HTD_NFFT) / HTD_HOP + 1 : 0;
    const int64_t last = std::min(u / HTD_HOP, last_frame);
    float sum = 0.0f;
    for (int64_t m = first; m <= last; m++) sum += g_win2[u - m * HTD_HOP];
    envelope_[t] = sum;
  }
}

void CacIstft::add(const float *re, const float *im, float *out) {
  // The forward scale 1/64 is undone on the inverse FFT's 1/HTD_NFFT.
  constexpr float unscale = 1.0f / HTD_STFT_SCALE;
  float bins[HTD_NFFT + 2];
  float frame[HTD_NFFT];
  float *ola = overlap_add_.data();
  std::fill(overlap_add_.begin(), overlap_add_.end(), 0.0f);
  for (int64_t j = 0; j < frames_; j++) {
    for (int k = 0; k < HTD_BINS; k++) {
      bins[2 * k] = re[k * frames_ + j];
      bins[2 * k + 1] = im[k * frames_ + j];
    }
    bins[2 * HTD_BINS] = 0.0f;
    bins[2 * HTD_BINS + 1] = 0.0f;
    om_ifft_inverse(bins, HTD_NFFT, frame);
    const int64_t start = j * HTD_HOP - HTD_LEFT_PAD;
    const int64_t from = std::max<int64_t>(0, -start);
    const int64_t to = std::min<int64_t>(HTD_NFFT, segment_ - start);
    for (int64_t n = from; n < to; n++) ola[start + n] += (frame[n] * unscale) * g_win[n];
  }
  for (int64_t t = 0; t < segment_; t++) out[t] += ola[t] / envelope_[t];
}
