/*
 * Holds one network call's input and output buffers, wraps each as a runtime tensor that reads and
 * writes that buffer in place, and checks that a member's graph matches them. `create` builds the
 * buffers and the four tensor views once. Each `run` turns the caller's window into its
 * spectrogram, calls the session, then adds the inverse transform of each wanted slot's spectral
 * output onto the waveform output. `check_member_io` tests a session against the same shapes that
 * `create` gives the views.
 */
#include "families/htdemucs/member_call.h"

#include <cstdio>
#include <new>
#include <string>

#include "families/htdemucs/transform_geometry.h"
#include "frame/frame.h"
#include "runtime/graph_io.h"
#include "runtime/runtime.h"

namespace {

// The order of these names matches `values_`: the inputs are `values_[0]` and `[1]`, and the
// outputs are `[2]` and `[3]`.
const char *const GRAPH_INPUTS[2] = {"mix", "spec"};
const char *const GRAPH_OUTPUTS[2] = {"spec_out", "wave_out"};

// The expected shapes of the four tensors, inputs first.
struct Shapes {
  int64_t dims[4][5];
  int rank[4];
};

// Rows shorter than five dimensions leave their tail zero; `rank` says how many of each row are
// read.
Shapes shapes_for(int64_t segment, int sources) {
  const int64_t frames = htd_frames(segment);
  return {{{1, 2, segment},
           {1, HTD_CAC, HTD_BINS, frames},
           {1, sources, HTD_CAC, HTD_BINS, frames},
           {1, sources, 2, segment}},
          {3, 4, 5, 4}};
}

}  // namespace

int check_member_io(OrtSession *session, const char *path, int64_t segment, int sources) {
  const Shapes shapes = shapes_for(segment, sources);
  // Tensors 0 and 1 are inputs, and 2 and 3 are outputs, so the output names are indexed from t -
  // 2.
  for (int t = 0; t < 4; t++) {
    const bool input = t < 2;
    const char *name = input ? GRAPH_INPUTS[t] : GRAPH_OUTPUTS[t - 2];
    if (check_graph_tensor(session, path, input, name, shapes.dims[t], shapes.rank[t]) != 0)
      return -1;
  }
  return 0;
}

MemberCall::MemberCall(int64_t segment, int sources)
    : segment_(segment),
      sources_(sources),
      mix_(2 * segment),
      spec_(htd_spec_floats(segment)),
      spec_out_(sources * htd_spec_floats(segment)),
      wave_out_(sources * 2 * segment),
      istft_(segment) {}

MemberCall::~MemberCall() {
  for (OrtValue *value : values_)
    if (value) ort_api()->ReleaseValue(value);
}

// The tensors point into the vectors' storage, so those vectors must never be resized after this.
// If a tensor fails, the views already made are released by the destructor.
std::unique_ptr<MemberCall> MemberCall::create(int64_t segment, int sources) {
  std::unique_ptr<MemberCall> call;
  try {
    call.reset(new MemberCall(segment, sources));
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
  const OrtApi *ort = ort_api();
  const Shapes shapes = shapes_for(segment, sources);
  std::vector<float> *buffers[4] = {&call->mix_, &call->spec_, &call->spec_out_, &call->wave_out_};
  for (int t = 0; t < 4; t++) {
    std::vector<float> &buffer = *buffers[t];
    if (OrtStatus *st = ort->CreateTensorWithDataAsOrtValue(
            g_mem, buffer.data(), buffer.size() * sizeof(float), shapes.dims[t],
            (std::size_t)shapes.rank[t], ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &call->values_[t])) {
      ort_fail("OrtCreateTensorWithDataAsOrtValue", st);
      call->values_[t] = nullptr;
      return nullptr;
    }
  }
  return call;
}

int MemberCall::run(OrtSession *session, const OrtRunOptions *options,
                    const bool wanted[MAX_SET_STEMS], const char *context) {
  // The spectrogram input comes from `mix_`, so it is rebuilt on every call after the caller has
  // written the window.
  cac_stft(mix_.data(), segment_, spec_.data());
  const OrtApi *ort = ort_api();
  // Outputs that are given are written in place: the runtime allocates none.
  OrtValue *outputs[2] = {values_[2], values_[3]};
  if (OrtStatus *st =
          ort->Run(session, options, GRAPH_INPUTS, values_, 2, GRAPH_OUTPUTS, 2, outputs)) {
    ort_fail(context, st);
    return -1;
  }
  // The number of floats in one CaC channel of one slot.
  const int64_t plane = (int64_t)HTD_BINS * htd_frames(segment_);
  for (int slot = 0; slot < sources_; slot++) {
    if (!wanted[slot]) continue;
    for (int c = 0; c < 2; c++) {
      // Each slot has HTD_CAC planes, with audio channel c's real part at plane 2c and its
      // imaginary part right after. For example, slot 1 and c = 1 start (HTD_CAC + 2) planes in.
      const float *re = spec_out_.data() + (slot * HTD_CAC + 2 * c) * plane;
      // This adds to `wave_out_`, which already holds the temporal branch the network just wrote.
      istft_.add(re, re + plane, wave_out_.data() + (slot * 2 + c) * segment_);
    }
  }
  return 0;
}
