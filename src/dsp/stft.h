// The short-time Fourier transform every family's spectrograms go through,
// and its inverse. The families differ only in the parameters: the frame
// length and hop, the window (periodic Hann or rectangular), the scale of the
// forward transform, and what a frame reads where it reaches past either end
// of the signal (silence, or the signal mirrored), with frame m starting
// m * hop - lead samples into the signal.
//
// Each transform owns its window and the window's square, built once in the
// constructor and only read afterwards: one Stft may serve several threads at
// once. No call allocates (frames and spectra go on the stack, about 64 KiB
// with the FFT's own).
#pragma once

#include <cstdint>
#include <vector>

enum class StftWindow {
  HannPeriodic,  // (1 - cos(2 pi n / size)) / 2: 0 at n = 0, 1 at size / 2
  Rectangular,   // every weight 1
};

enum class StftPadding {
  Zeros,    // a frame reads silence outside the signal
  Reflect,  // the signal mirrored at its ends, the edge sample not repeated
};

struct StftShape {
  // Frame length: a power of two from 2 to OM_FFT_MAX_N; with another, or a
  // hop below 1, the transforms write nothing.
  int size = 4096;
  int hop = 1024;
  StftWindow window = StftWindow::HannPeriodic;
  // The forward bins are multiplied by it (1: the unscaled DFT); the inverse
  // multiplies its frames by 1 / scale, on top of the inverse FFT's 1 / size.
  float scale = 1.0f;
  StftPadding padding = StftPadding::Zeros;
  // Frame m starts at m * hop - lead: the samples it reaches before the
  // signal (size / 2 for a centred transform).
  int64_t lead = 0;
};

class Stft {
 public:
  explicit Stft(const StftShape &shape);

  const StftShape &shape() const { return shape_; }
  int size() const { return shape_.size; }
  int hop() const { return shape_.hop; }
  // Bins of a frame's spectrum: size / 2 + 1, DC to Nyquist.
  int bins() const { return shape_.size / 2 + 1; }
  // The window, size values, and their squares.
  const float *window() const { return window_.data(); }
  const float *window_square() const { return window_square_.data(); }

  // Frames of a centred transform of `length` samples (lead = size / 2), one
  // per hop and one more: length / hop + 1.
  static int64_t centred_frames(int64_t length, int hop) { return length / hop + 1; }

  // Frame m of a signal of `length` samples (sample i at x[i * stride]),
  // windowed and transformed, into bins() complex values, real and imaginary
  // interleaved (size + 2 floats), each multiplied by the scale. The
  // imaginary parts of the DC and Nyquist bins are 0.
  void forward_frame(const float *x, int64_t stride, int64_t length, int64_t m,
                     float *spectrum) const;

  // The inverse of one frame's spectrum (bins() complex values, interleaved;
  // the imaginary parts of the DC and Nyquist bins are not read), divided by
  // the scale, windowed, and added at frame m's place to out (sample i at
  // out[i * stride]), where that lies within [0, length).
  void add_frame(const float *spectrum, int64_t m, float *out, int64_t stride,
                 int64_t length) const;

  // Planar spectrogram of a whole signal of `length` contiguous samples:
  // frames 0 .. frames - 1, of each the bins below `kept_bins` (at most
  // bins()), into re and im, each (kept_bins, frames) with the frame index
  // fastest.
  void forward(const float *x, int64_t length, int64_t frames, int kept_bins, float *re,
               float *im) const;

  // Overlap-add of a planar spectrogram laid out as forward writes it into
  // ola[0, length), which is cleared first; bins from kept_bins up are taken
  // as zero. Dividing by window_square_sums of the same frames inverts
  // forward where the sum is not zero.
  void overlap_add(const float *re, const float *im, int kept_bins, int64_t frames, float *ola,
                   int64_t length) const;

  // The squared window summed over frames first .. last (which may lie
  // outside the signal) at each sample t of [from, to), in ascending frame
  // order, into sums[t - from]: what an overlap-add of those frames is
  // divided by (for the rectangular window, the number of frames over the
  // sample).
  void window_square_sums(int64_t first, int64_t last, int64_t from, int64_t to, float *sums) const;

 private:
  // Frame m of x into frame[0, size), unwindowed.
  void read_frame(const float *x, int64_t stride, int64_t length, int64_t m, float *frame) const;

  StftShape shape_;
  bool usable_;  // the shape is one the transforms take
  std::vector<float> window_;
  std::vector<float> window_square_;
};
