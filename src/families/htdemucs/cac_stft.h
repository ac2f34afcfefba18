// The spectrogram an htdemucs network takes beside the waveform of its window,
// and the way back from the spectrogram it gives per source.
#pragma once

#include <cstdint>
#include <vector>

// The complex-as-channels STFT of one stereo window of `segment` samples
// (channel c at mix + c * segment) into spec, (HTD_CAC, HTD_BINS, frames)
// floats, frame index fastest: channel 2c holds the real and 2c + 1 the
// imaginary parts of audio channel c. Frames reach past the window by
// reflection, so segment must exceed HTD_MAX_REFLECT. Allocates nothing.
void cac_stft(const float *mix, int64_t segment, float *spec);

// What the inverse transform of one window needs beside the spectrum: the
// window-square envelope per sample and a buffer for the overlap-add, made
// once for a segment length.
class CacIstft {
 public:
  explicit CacIstft(int64_t segment);

  // Adds the waveform of one audio channel's spectrum to out[0, segment):
  // real parts at re, imaginary at im, each (HTD_BINS, frames) frame index
  // fastest (two channels of a CaC spectrogram). The Nyquist bin is taken as
  // zero and the imaginary part of the DC bin is not read. Allocates nothing.
  void add(const float *re, const float *im, float *out);

  int64_t segment() const { return segment_; }

 private:
  int64_t segment_;
  int64_t frames_;
  // The squares of the synthesis windows over each sample, summed over every
  // frame of the centred transform, its padding frames included.
  std::vector<float> envelope_;
  std::vector<float> overlap_add_;
};
