// The transforms around the network, on the shared STFT.
// The forward transform reads frames that start HTD_LEFT_PAD samples before the
// window and end up to a frame past it, both ends mirrored (the edge sample
// not repeated). The inverse undoes it the way the centred inverse STFT the
// networks were trained against does: overlap-add of windowed frames divided
// by the summed squared windows.
#include "families/htdemucs/cac_stft.h"

#include "dsp/fft.h"
#include "dsp/stft.h"
#include "families/htdemucs/transform_geometry.h"

static_assert(HTD_NFFT <= OM_FFT_MAX_N);

namespace {

// Periodic Hann, 4096/1024, orthonormal scale, frame j starting HTD_LEFT_PAD
// samples before hop j, both ends mirrored. Built on the first call, then
// only read.
const Stft &htdemucs_stft() {
  static const Stft stft(StftShape{HTD_NFFT, HTD_HOP, StftWindow::HannPeriodic, HTD_STFT_SCALE,
                                   StftPadding::Reflect, HTD_LEFT_PAD});
  return stft;
}

}  // namespace

void cac_stft(const float *mix, int64_t segment, float *spec) {
  const Stft &stft = htdemucs_stft();
  const int64_t frames = htd_frames(segment);
  const int64_t plane = (int64_t)HTD_BINS * frames;
  for (int c = 0; c < 2; c++)
    stft.forward(mix + c * segment, segment, frames, HTD_BINS, spec + (2 * c) * plane,
                 spec + (2 * c + 1) * plane);
}

CacIstft::CacIstft(int64_t segment)
    : segment_(segment), frames_(htd_frames(segment)), envelope_(segment), overlap_add_(segment) {
  // The centred transform adds two frames of silence on each side, frames
  // -2, -1, frames_ and frames_ + 1 here: every window sample lies under four
  // frames, and the sum of their squared windows is 1.5 only to float
  // rounding, which the division must repeat.
  htdemucs_stft().window_square_sums(-2, frames_ + 1, 0, segment, envelope_.data());
}

void CacIstft::add(const float *re, const float *im, float *out) {
  // The Nyquist bin, which the network does not see, comes back as zero.
  float *ola = overlap_add_.data();
  htdemucs_stft().overlap_add(re, im, HTD_BINS, frames_, ola, segment_);
  for (int64_t t = 0; t < segment_; t++) out[t] += ola[t] / envelope_[t];
}
