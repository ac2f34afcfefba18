#include "families/scnet/chunk_call.h"

#include <cstring>
#include <new>
#include <string>

#include "frame/frame.h"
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
  shape.lead = SCNET_NFFT / 2;
  return shape;
}

struct TypeInfoRelease {
  void operator()(OrtTypeInfo *info) const { ort_api()->ReleaseTypeInfo(info); }
};

std::string shape_text(const int64_t *dims, std::size_t rank) {
  std::string text = "(";
  for (std::size_t i = 0; i < rank; i++) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + ")";
}

// Whether the graph's only input (or output) is float `name` of dims, where
// a dimension the graph leaves open, or the batch, passes.
int check_tensor(OrtSession *session, const char *path, bool input, const char *name,
                 const int64_t *dims) {
  const OrtApi *ort = ort_api();
  const char *kind = input ? "input" : "output";
  std::size_t count = 0;
  OrtStatus *st = input ? ort->SessionGetInputCount(session, &count)
                        : ort->SessionGetOutputCount(session, &count);
  char *got_name = nullptr;
  if (!st && count == 1)
    st = input ? ort->SessionGetInputName(session, 0, g_alloc, &got_name)
               : ort->SessionGetOutputName(session, 0, g_alloc, &got_name);
  if (st) {
    ort_fail(path, st);
    return -1;
  }
  const bool named = got_name && std::strcmp(got_name, name) == 0;
  if (got_name)
    if (OrtStatus *freed = ort->AllocatorFree(g_alloc, got_name)) ort->ReleaseStatus(freed);
  if (!named) {
    set_err("%s: has not one %s \"%s\"", path, kind, name);
    return -1;
  }
  OrtTypeInfo *raw = nullptr;
  st = input ? ort->SessionGetInputTypeInfo(session, 0, &raw)
             : ort->SessionGetOutputTypeInfo(session, 0, &raw);
  if (st) {
    ort_fail(path, st);
    return -1;
  }
  std::unique_ptr<OrtTypeInfo, TypeInfoRelease> info(raw);
  const OrtTensorTypeAndShapeInfo *tensor = nullptr;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t rank = 0;
  int64_t got[8] = {};
  st = ort->CastTypeInfoToTensorInfo(info.get(), &tensor);
  if (!st && !tensor) {
    set_err("%s: %s \"%s\" is not a tensor", path, kind, name);
    return -1;
  }
  if (!st) st = ort->GetTensorElementType(tensor, &type);
  if (!st) st = ort->GetDimensionsCount(tensor, &rank);
  if (!st && rank <= 8) st = ort->GetDimensions(tensor, got, rank);
  if (st) {
    ort_fail(path, st);
    return -1;
  }
  bool fits = rank == RANK;
  for (int d = 1; fits && d < RANK; d++) fits = got[d] == dims[d] || got[d] < 0;
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || !fits) {
    set_err("%s: %s \"%s\" is %s %s, not float %s", path, kind, name,
            type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ? "float" : "not float",
            shape_text(got, rank <= 8 ? rank : 0).c_str(), shape_text(dims, RANK).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

ScnetFrames scnet_frames(int64_t chunk) {
  int64_t pad = SCNET_HOP - chunk % SCNET_HOP;
  if ((chunk + pad) / SCNET_HOP % 2 == 0) pad += SCNET_HOP;
  const int64_t padded = chunk + pad;
  return {padded, padded / SCNET_HOP + 1};
}

int check_scnet_io(OrtSession *session, const char *path, int64_t chunk) {
  const int64_t frames = scnet_frames(chunk).frames;
  const int64_t in[RANK] = {1, SCNET_CAC, SCNET_BINS, frames};
  const int64_t out[RANK] = {1, SCNET_SOURCES * SCNET_CAC, SCNET_BINS, frames};
  if (check_tensor(session, path, true, GRAPH_INPUT, in) != 0) return -1;
  return check_tensor(session, path, false, GRAPH_OUTPUT, out);
}

ChunkCall::ChunkCall(int64_t chunk)
    : chunk_(chunk),
      frames_(scnet_frames(chunk)),
      stft_(scnet_shape()),
      signal_(2 * frames_.padded),
      spec_((std::size_t)SCNET_CAC * SCNET_BINS * frames_.frames),
      spec_out_((std::size_t)SCNET_SOURCES * SCNET_CAC * SCNET_BINS * frames_.frames),
      ola_(frames_.padded),
      envelope_(frames_.padded),
      waves_((std::size_t)SCNET_SOURCES * 2 * chunk) {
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
      call->values_[t] = nullptr;
      return nullptr;
    }
  }
  return call;
}

int ChunkCall::run(OrtSession *session, const bool wanted[SCNET_SOURCES], const char *context) {
  const int64_t frames = frames_.frames;
  const int64_t plane = (int64_t)SCNET_BINS * frames;
  for (int c = 0; c < 2; c++) {
    float *re = spec_.data() + 2 * c * plane;
    stft_.forward(signal_.data() + c * frames_.padded, frames_.padded, frames, SCNET_BINS, re,
                  re + plane);
  }
  const OrtApi *ort = ort_api();
  // The output is written in place: the runtime allocates none.
  if (OrtStatus *st =
          ort->Run(session, nullptr, &GRAPH_INPUT, &values_[0], 1, &GRAPH_OUTPUT, 1, &values_[1])) {
    ort_fail(context, st);
    return -1;
  }
  for (int slot = 0; slot < SCNET_SOURCES; slot++) {
    if (!wanted[slot]) continue;
    for (int c = 0; c < 2; c++) {
      const float *re = spec_out_.data() + (slot * SCNET_CAC + 2 * c) * plane;
      stft_.overlap_add(re, re + plane, SCNET_BINS, frames, ola_.data(), frames_.padded);
      float *out = waves_.data() + (slot * 2 + c) * chunk_;
      for (int64_t t = 0; t < chunk_; t++) out[t] = ola_[t] / envelope_[t];
    }
  }
  return 0;
}
