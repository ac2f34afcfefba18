// One call of the network on one chunk: the chunk's spectrogram in, each
// wanted source's spectrogram out and back to samples. The buffers are made
// once per separation with the runtime's tensors as views of them, so that
// no chunk allocates; and the check that a set's graph takes and gives what
// these buffers hold.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/stft.h"
#include "families/scnet/scnet_manifest.h"

// The network's transform: 4096-point frames every 1024 samples, rectangular,
// scaled by 1/64, centred with the chunk mirrored at both ends; all 2049 bins.
inline constexpr int SCNET_NFFT = 4096;
inline constexpr int SCNET_HOP = 1024;
inline constexpr int SCNET_BINS = SCNET_NFFT / 2 + 1;
// Channels of the complex-as-channels input (c0.re, c0.im, c1.re, c1.im) and
// output (the same per source).
inline constexpr int SCNET_CAC = 4;

// The chunk as the network transforms it: zero-padded on the right to an odd
// number of hops (never by none), so that it has an even number of frames.
struct ScnetFrames {
  int64_t padded;  // samples after the right padding
  int64_t frames;  // T = padded / hop + 1
};
ScnetFrames scnet_frames(int64_t chunk);

// Checks that session (of the file at path) takes "mix" (1, 4, 2049, T) and
// gives "stems" (1, 16, 2049, T), float, T of the chunk (a dimension the
// graph leaves open, as the batch, passes). Returns 0, or -1 with "<path>:
// <what differs>".
int check_scnet_io(OrtSession *session, const char *path, int64_t chunk);

class ChunkCall {
 public:
  // The buffers and views for chunks of `chunk` samples. Needs a runtime
  // share (g_mem). Returns null with the message ("oom" or the runtime's).
  static std::unique_ptr<ChunkCall> create(int64_t chunk);
  ~ChunkCall();
  ChunkCall(const ChunkCall &) = delete;
  ChunkCall &operator=(const ChunkCall &) = delete;

  // The chunk to separate, channel c at chunk() + c * padded(): written by
  // the caller before run() over [0, chunk); the rest stays silence.
  float *chunk() { return signal_.data(); }
  int64_t padded() const { return frames_.padded; }

  // Runs session on chunk(), with the run options `options` (null: the
  // defaults; see SessionMaker::run_options). Returns 0, or -1 with
  // "<context>: <runtime message>".
  int run(OrtSession *session, const OrtRunOptions *options, const char *context);

  // The samples of output slot `slot`, audio channel c, over the chunk,
  // back from the spectrogram that run() gave: valid until the next call
  // (one channel at a time, so that no chunk's stems are held whole).
  const float *waveform(int slot, int c);

 private:
  explicit ChunkCall(int64_t chunk);

  int64_t chunk_;
  ScnetFrames frames_;
  Stft stft_;
  std::vector<float> signal_;      // (2, padded)
  std::vector<float> spec_;        // (1, 4, bins, frames)
  std::vector<float> spec_out_;    // (1, 16, bins, frames)
  std::vector<float> ola_;         // padded: one channel's overlap-add
  std::vector<float> envelope_;    // padded: the frames over each sample
  OrtValue *values_[2] = {};       // spec, spec_out: views of the buffers above
};
