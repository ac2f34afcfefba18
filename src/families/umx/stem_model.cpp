// The stem model call: one model run on one or more blocks of 100 spectrogram
// frames, shared by the warm-up and the engine, which differ only in their
// wording.
#include <cstdio>
#include <cstring>

#include "families/umx/umx_models.h"
#include "frame/frame.h"

// The wording that prefixes the warm-up's error text at each of the call's failing steps; the
// engine's follows with the same steps.
const StemCallContexts WARMUP_CONTEXTS = {
    "warmup CreateTensorAsOrtValue", "warmup GetTensorMutableData",
    "warmup SessionGetOutputName",   "warmup OrtRun",
    "warmup out ptr",
};
const StemCallContexts ENGINE_CONTEXTS = {
    "OrtCreateTensorAsOrtValue", "OrtGetTensorMutableData", "OrtSessionGetOutputName",
    "OrtRun",                    "OrtRun out ptr",
};

namespace {

// Bytes of one entry of the batch dimension: one [channel][bin][frame] block.
constexpr std::size_t MODEL_BLOCK_BYTES = (std::size_t)MODEL_BLOCK_FLOATS * sizeof(float);

// Output 0 must be a float tensor of exactly the blocks fed before anything
// reads its data; a model that breaks the contract must not make us read
// past it.
int check_output(const OrtApi *ort, const OrtValue *value, const char *context, int blocks,
                 CallError *error) {
  OrtTensorTypeAndShapeInfo *info = nullptr;
  if (OrtStatus *st = ort->GetTensorTypeAndShape(value, &info)) {
    ort_fail_into(error, context, st);
    return -1;
  }
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t count = 0;
  // The element count is asked for only if the type was read. The info is released before either
  // status is looked at, so it is freed on both paths.
  OrtStatus *st = ort->GetTensorElementType(info, &type);
  if (!st) st = ort->GetTensorShapeElementCount(info, &count);
  ort->ReleaseTensorTypeAndShapeInfo(info);
  if (st) {
    ort_fail_into(error, context, st);
    return -1;
  }
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    std::snprintf(error->text, sizeof error->text, "%s: output 0 is not float32", context);
    return -1;
  }
  // Only the product of the dimensions is compared, so a shape with the same total passes.
  if (count != (std::size_t)blocks * MODEL_BLOCK_FLOATS) {
    std::snprintf(error->text, sizeof error->text, "%s: output 0 holds %zu values, expected %ld",
                  context, count, blocks * MODEL_BLOCK_FLOATS);
    return -1;
  }
  return 0;
}

}  // namespace

int run_stem_model(OrtSession *session, const float *in, float *out,
                   const StemCallContexts &contexts, int blocks) {
  CallError error;
  // On failure the caller is left with the message in set_err; run_stem_model_into leaves
  // reporting to its caller instead.
  if (run_stem_model_into(session, in, out, contexts, &error, blocks) == 0) return 0;
  set_err("%s", error.text);
  return -1;
}

int run_stem_model_into(OrtSession *session, const float *in, float *out,
                        const StemCallContexts &contexts, CallError *error, int blocks) {
  const OrtApi *ort = ort_api();
  // The batch dimension is the number of blocks. Each block is laid out [channel][bin][frame], as
  // block_index indexes it.
  const int64_t shape[4] = {blocks, MODEL_CHANNELS, N_BINS, T_CHUNK};
  const std::size_t bytes = (std::size_t)blocks * MODEL_BLOCK_BYTES;
  const char *input_names[1] = {"spectrogram"};
  OrtValue *input = nullptr;
  char *output_name = nullptr;
  OrtValue *output = nullptr;

  if (OrtStatus *st = ort->CreateTensorAsOrtValue(g_alloc, shape, 4,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)) {
    ort_fail_into(error, contexts.create_tensor, st);
    return -1;
  }
  void *input_data = nullptr;
  if (OrtStatus *st = ort->GetTensorMutableData(input, &input_data)) {
    ort_fail_into(error, contexts.input_data, st);
    ort->ReleaseValue(input);
    return -1;
  }
  // The input must hold blocks * MODEL_BLOCK_BYTES bytes.
  std::memcpy(input_data, in, bytes);

  // The name is allocated by g_alloc and freed with AllocatorFree once Run has returned.
  if (OrtStatus *st = ort->SessionGetOutputName(session, 0, g_alloc, &output_name)) {
    ort_fail_into(error, contexts.output_name, st);
    ort->ReleaseValue(input);
    return -1;
  }

  const char *output_names[1] = {output_name};
  OrtStatus *run_status =
      ort->Run(session, nullptr, input_names, &input, 1, output_names, 1, &output);
  // The input and the name are released before the run's status is examined, so neither outlives a
  // failed run; a failure to free the name is released and ignored.
  ort->ReleaseValue(input);
  if (OrtStatus *st = ort->AllocatorFree(g_alloc, output_name)) ort->ReleaseStatus(st);
  if (run_status) {
    ort_fail_into(error, contexts.run, run_status);
    // A failed Run may or may not have set output, so it is released only when set.
    if (output) ort->ReleaseValue(output);
    return -1;
  }

  if (check_output(ort, output, contexts.output_data, blocks, error) != 0) {
    ort->ReleaseValue(output);
    return -1;
  }
  void *output_data = nullptr;
  if (OrtStatus *st = ort->GetTensorMutableData(output, &output_data)) {
    ort_fail_into(error, contexts.output_data, st);
    ort->ReleaseValue(output);
    return -1;
  }
  // With a null out, the model still runs and its output is checked, but nothing is copied.
  if (out) std::memcpy(out, output_data, bytes);
  ort->ReleaseValue(output);
  return 0;
}

// True only when input 0 is a rank-4 tensor whose first dimension is negative. Any failure to read
// the input's type gives false.
bool takes_many_blocks(OrtSession *session) {
  const OrtApi *ort = ort_api();
  OrtTypeInfo *type = nullptr;
  if (OrtStatus *st = ort->SessionGetInputTypeInfo(session, 0, &type)) {
    ort->ReleaseStatus(st);
    return false;
  }
  bool open = false;
  // Borrowed from type, so only type is released at the end.
  const OrtTensorTypeAndShapeInfo *tensor = nullptr;  // owned by type
  std::size_t rank = 0;
  OrtStatus *st = ort->CastTypeInfoToTensorInfo(type, &tensor);
  if (!st && tensor) st = ort->GetDimensionsCount(tensor, &rank);
  if (!st && tensor && rank == 4) {
    int64_t dims[4] = {};
    st = ort->GetDimensions(tensor, dims, 4);
    // A symbolic or absent dimension reads as -1; a fixed one, even of 1,
    // is the model's word that it takes exactly that many.
    if (!st) open = dims[0] < 0;
  }
  // One status carries the first failure of the chain and is released once.
  if (st) ort->ReleaseStatus(st);
  ort->ReleaseTypeInfo(type);
  return open;
}
