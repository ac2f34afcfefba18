// The short-time Fourier transform on the real FFT. The order of every
// floating-point operation is fixed (window after reading, scale after the
// FFT; 1 / scale, then the window, on the way back; window squares summed in
// ascending frame order): the families' stems depend on it to the bit.
#include "dsp/stft.h"

#include <algorithm>
#include <cmath>

#include "dsp/fft.h"

namespace {

std::vector<float> make_window(StftWindow kind, int size) {
  std::vector<float> w(size, 1.0f);
  if (kind == StftWindow::HannPeriodic) {
    // 6.2831855 is the float nearest to 2*pi; 1 / size is exact for the
    // powers of two the FFT takes.
    const float inverse_size = 1.0f / (float)size;
    w[0] = 0.0f;
    for (int i = 1; i < size; i++) {
      float theta = ((float)i * 6.2831855f) * inverse_size;
      w[i] = (1.0f - std::cos(theta)) * 0.5f;
    }
  }
  return w;
}

// Mirrors index i into [0, length), the edge sample not repeated, as often
// as it takes (once, for a signal longer than the frames reach past it).
int64_t reflect(int64_t i, int64_t length) {
  if (length == 1) return 0;
  const int64_t period = 2 * (length - 1);
  i %= period;
  if (i < 0) i += period;
  return i < length ? i : period - i;
}

}  // namespace

Stft::Stft(const StftShape &shape)
    : shape_(shape),
      usable_(shape.size >= 2 && shape.size <= OM_FFT_MAX_N &&
              (shape.size & (shape.size - 1)) == 0 && shape.hop >= 1),
      window_(make_window(shape.window, usable_ ? shape.size : 1)),
      window_square_(window_.size()) {
  for (size_t i = 0; i < window_.size(); i++) window_square_[i] = window_[i] * window_[i];
}

void Stft::read_frame(const float *x, int64_t stride, int64_t length, int64_t m,
                      float *frame) const {
  const int n = shape_.size;
  const int64_t start = m * shape_.hop - shape_.lead;
  if (start >= 0 && start + n <= length) {
    const float *src = x + start * stride;
    for (int j = 0; j < n; j++) frame[j] = src[j * stride];
    return;
  }
  for (int j = 0; j < n; j++) {
    const int64_t i = start + j;
    if (i >= 0 && i < length)
      frame[j] = x[i * stride];
    else if (shape_.padding == StftPadding::Reflect && length > 0)
      frame[j] = x[reflect(i, length) * stride];
    else
      frame[j] = 0.0f;
  }
}

void Stft::forward_frame(const float *x, int64_t stride, int64_t length, int64_t m,
                         float *spectrum) const {
  if (!usable_) return;
  const int n = shape_.size;
  float frame[OM_FFT_MAX_N];
  read_frame(x, stride, length, m, frame);
  for (int j = 0; j < n; j++) frame[j] *= window_[j];
  om_fft_forward(frame, n, spectrum);
  if (shape_.scale != 1.0f)
    for (int j = 0; j < n + 2; j++) spectrum[j] *= shape_.scale;
}

void Stft::add_frame(const float *spectrum, int64_t m, float *out, int64_t stride,
                     int64_t length) const {
  if (!usable_) return;
  const int n = shape_.size;
  const float unscale = 1.0f / shape_.scale;
  float frame[OM_FFT_MAX_N];
  om_ifft_inverse(spectrum, n, frame);
  const int64_t start = m * shape_.hop - shape_.lead;
  const int64_t from = std::max<int64_t>(0, -start);
  const int64_t to = std::min<int64_t>(n, length - start);
  for (int64_t j = from; j < to; j++)
    out[(start + j) * stride] += (frame[j] * unscale) * window_[j];
}

void Stft::forward(const float *x, int64_t length, int64_t frames, int kept_bins, float *re,
                   float *im) const {
  if (!usable_) return;
  kept_bins = std::clamp(kept_bins, 0, bins());
  float spectrum[OM_FFT_MAX_N + 2];
  for (int64_t m = 0; m < frames; m++) {
    forward_frame(x, 1, length, m, spectrum);
    for (int k = 0; k < kept_bins; k++) {
      re[k * frames + m] = spectrum[2 * k];
      im[k * frames + m] = spectrum[2 * k + 1];
    }
  }
}

void Stft::overlap_add(const float *re, const float *im, int kept_bins, int64_t frames, float *ola,
                       int64_t length) const {
  if (!usable_) return;
  kept_bins = std::clamp(kept_bins, 0, bins());
  float spectrum[OM_FFT_MAX_N + 2];
  std::fill(ola, ola + length, 0.0f);
  std::fill(spectrum + 2 * kept_bins, spectrum + 2 * bins(), 0.0f);
  for (int64_t m = 0; m < frames; m++) {
    for (int k = 0; k < kept_bins; k++) {
      spectrum[2 * k] = re[k * frames + m];
      spectrum[2 * k + 1] = im[k * frames + m];
    }
    add_frame(spectrum, m, ola, 1, length);
  }
}

void Stft::window_square_sums(int64_t first, int64_t last, int64_t from, int64_t to,
                              float *sums) const {
  if (!usable_) return;
  const int64_t n = shape_.size, hop = shape_.hop;
  for (int64_t t = from; t < to; t++) {
    // Frame m covers t when m * hop - lead <= t < m * hop - lead + n.
    const int64_t u = t + shape_.lead;
    const int64_t lo = u - n + 1;  // frames from ceil(lo / hop)
    const int64_t covering_first = lo <= 0 ? -((-lo) / hop) : (lo + hop - 1) / hop;
    const int64_t covering_last = u >= 0 ? u / hop : -((-u + hop - 1) / hop);
    const int64_t a = std::max(first, covering_first), b = std::min(last, covering_last);
    float sum = 0.0f;
    for (int64_t m = a; m <= b; m++) sum += window_square_[u - m * hop];
    sums[t - from] = sum;
  }
}
