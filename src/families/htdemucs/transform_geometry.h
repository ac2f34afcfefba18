// The transform the htdemucs networks were trained on: a 4096-point STFT with
// a hop of 1024 over one model window, the bins below Nyquist as
// complex-as-channels input and output.
#pragma once

#include <cstdint>

inline constexpr int HTD_NFFT = 4096;
inline constexpr int HTD_HOP = HTD_NFFT / 4;
// The Nyquist bin is dropped on the way in and zero on the way out.
inline constexpr int HTD_BINS = HTD_NFFT / 2;
// Channels of the complex-as-channels layout: c0.re, c0.im, c1.re, c1.im.
inline constexpr int HTD_CAC = 4;
// The network pads a window by one and a half hops of reflection on the left
// (and up to whole frames on the right), then its centred transform's first
// two frames are dropped: kept frame j starts at window sample
// j * HTD_HOP - HTD_LEFT_PAD.
inline constexpr int HTD_LEFT_PAD = 3 * HTD_HOP / 2;
// The orthonormal scale 1/sqrt(HTD_NFFT) of the forward transform.
inline constexpr float HTD_STFT_SCALE = 1.0f / 64.0f;
// The reflection reaches back at most this far from either end of a window,
// which must therefore be longer.
inline constexpr int HTD_MAX_REFLECT = HTD_LEFT_PAD + HTD_HOP - 1;

// Frames of a window of `segment` samples: ceil(segment / HTD_HOP).
inline int64_t htd_frames(int64_t segment) { return (segment + HTD_HOP - 1) / HTD_HOP; }

// Floats of one CaC spectrogram of a window: (HTD_CAC, HTD_BINS, frames).
inline int64_t htd_spec_floats(int64_t segment) {
  return (int64_t)HTD_CAC * HTD_BINS * htd_frames(segment);
}
