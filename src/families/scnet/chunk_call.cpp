/*
 * Owns everything one network call on a chunk needs. create() allocates the signal, spectrogram
 * and overlap-add buffers and wraps spec_ and spec_out_ as runtime tensors without copying them.
 * The caller writes both channels into chunk(). run() fills spec_ with the forward transform of
 * each channel, and the session then writes into spec_out_. waveform() then turns one slot and
 * channel of spec_out_ back into samples, dividing by the envelope of frames that was computed
 * once in the constructor.
 */
#include "families/scnet/chunk_call.h"

#include <new>

#include "frame/frame.h"
#include "runtime/graph_io.h"
#include "runtime/runtime.h"

namespace {

const char *const GRAPH_INPUT = "mix";
const char *const GRAPH_OUTPUT = "stems";
constexpr int RANK = 4;

StftShape scnet_shape() {
  StftShape shape;
  shape.size = SCNET_NFFT;
  shape.hop = SCNET_HOP;
  shape.window = StftWindow::Rectangular;
  // The orthonormal scale 1 / sqrt(4096).
  shape.scale = 1.0f / 64.0f;
  shape.padding = StftPadding::Reflect;
  // A lead of half a frame centres frame j on sample j * SCNET_HOP, with reflection supplying the
  // samples before 0 and after the end.
  shape.lead = SCNET_NFFT / 2;
  return shape;
}

}  // namespace

ScnetFrames scnet_frames(int64_t chunk) {
  // pad is always 1 to SCNET_HOP, never 0. For a chunk of 5000: 5000 % 1024 = 904, pad 120, padded
  // 5120 = 5 hops (odd), frames 6.
  int64_t pad = SCNET_HOP - chunk % SCNET_HOP;
  // For a chunk of 4000: pad 96 gives 4096 = 4 hops, which is even, so one more hop is added:
  // padded 5120, frames 6.
  if ((chunk + pad) / SCNET_HOP % 2 == 0) pad += SCNET_HOP;
  const int64_t padded = chunk + pad;
  return {padded, padded / SCNET_HOP + 1};
}

int check_scnet_io(OrtSession *session, const char *path, int64_t chunk) {
  const int64_t frames = scnet_frames(chunk).frames;
  const int64_t in[RANK] = {1, SCNET_CAC, SCNET_BINS, frames};
  const int64_t out[RANK] = {1, SCNET_SOURCES * SCNET_CAC, SCNET_BINS, frames};
  if (check_graph_tensor(session, path, true, GRAPH_INPUT, in, RANK) != 0) return -1;
  return check_graph_tensor(session, path, false, GRAPH_OUTPUT, out, RANK);
}

ChunkCall::ChunkCall(int64_t chunk)
    : chunk_(chunk),
      frames_(scnet_frames(chunk)),
      stft_(scnet_shape()),
      signal_(2 * frames_.padded),
      spec_((std::size_t)SCNET_CAC * SCNET_BINS * frames_.frames),
      spec_out_((std::size_t)SCNET_SOURCES * SCNET_CAC * SCNET_BINS * frames_.frames),
      ola_(frames_.padded),
      envelope_(frames_.padded) {
  // The rectangular frames over each sample: 4 inside, 3 within a hop of
  // either end.
  stft_.window_square_sums(0, frames_.frames - 1, 0, frames_.padded, envelope_.data());
}

ChunkCall::~ChunkCall() {
  for (OrtValue *value : values_)
    if (value) ort_api()->ReleaseValue(value);
}

std::unique_ptr<ChunkCall> ChunkCall::create(int64_t chunk) {
  std::unique_ptr<ChunkCall> call;
  try {
    // The constructor's vectors may throw bad_alloc. The tensors made below point into them, so
    // they must never be resized afterwards.
    call.reset(new ChunkCall(chunk));
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
  const OrtApi *ort = ort_api();
  const int64_t frames = call->frames_.frames;
  const int64_t dims[2][RANK] = {{1, SCNET_CAC, SCNET_BINS, frames},
                                 {1, SCNET_SOURCES * SCNET_CAC, SCNET_BINS, frames}};
  std::vector<float> *buffers[2] = {&call->spec_, &call->spec_out_};
  for (int t = 0; t < 2; t++) {
    std::vector<float> &buffer = *buffers[t];
    if (OrtStatus *st = ort->CreateTensorWithDataAsOrtValue(
            g_mem, buffer.data(), buffer.size() * sizeof(float), dims[t], RANK,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &call->values_[t])) {
      ort_fail("OrtCreateTensorWithDataAsOrtValue", st);
      // The slot is cleared on failure so the destructor releases only the values that were
      // created.
      call->values_[t] = nullptr;
      return nullptr;
    }
  }
  return call;
}

int ChunkCall::run(OrtSession *session, const OrtRunOptions *options, const char *context) {
  const int64_t frames = frames_.frames;
  const int64_t plane = (int64_t)SCNET_BINS * frames;
  for (int c = 0; c < 2; c++) {
    // Channel c's real plane sits at 2c * plane with its imaginary plane right after it, matching
    // the c0.re, c0.im, c1.re, c1.im layout.
    float *re = spec_.data() + 2 * c * plane;
    stft_.forward(signal_.data() + c * frames_.padded, frames_.padded, frames, SCNET_BINS, re,
                  re + plane);
  }
  const OrtApi *ort = ort_api();
  // The output is written in place: the runtime allocates none.
  if (OrtStatus *st =
          ort->Run(session, options, &GRAPH_INPUT, &values_[0], 1, &GRAPH_OUTPUT, 1, &values_[1])) {
    ort_fail(context, st);
    return -1;
  }
  return 0;
}

const float *ChunkCall::waveform(int slot, int c) {
  const int64_t frames = frames_.frames;
  const int64_t plane = (int64_t)SCNET_BINS * frames;
  // Slot s has four planes; channel c's real plane is the (s * 4 + 2c)-th, and its imaginary plane
  // follows it.
  const float *re = spec_out_.data() + (slot * SCNET_CAC + 2 * c) * plane;
  float *ola = ola_.data();
  stft_.overlap_add(re, re + plane, SCNET_BINS, frames, ola, frames_.padded);
  // Only the chunk's own samples are divided; the right padding is left as the overlap-add gives
  // it, and callers read only [0, chunk).
  for (int64_t t = 0; t < chunk_; t++) ola[t] /= envelope_[t];
  return ola;
}
