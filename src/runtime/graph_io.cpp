/*
 * Checks that a loaded session declares a named input or output of float elements with an expected
 * shape. It walks the session's entries by index, fetching and freeing each name through the
 * runtime's allocator. On a match it reads the type info, which a unique_ptr with TypeInfoRelease
 * owns so every return releases it. Failures report through set_err or ort_fail.
 */
#include "runtime/graph_io.h"

#include <memory>
#include <string>

#include "frame/frame.h"
#include "runtime/runtime.h"

namespace {

struct TypeInfoRelease {
  void operator()(OrtTypeInfo *info) const { ort_api()->ReleaseTypeInfo(info); }
};

// Formats dims as a tuple: {1, 16} gives "(1, 16)", and rank 0 gives "()".
std::string shape_text(const int64_t *dims, std::size_t rank) {
  std::string text = "(";
  for (std::size_t i = 0; i < rank; i++) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + ")";
}

}  // namespace

int check_graph_tensor(OrtSession *session, const char *path, bool input, const char *name,
                       const int64_t *dims, int rank) {
  const OrtApi *ort = ort_api();
  std::size_t count = 0;
  OrtStatus *st = input ? ort->SessionGetInputCount(session, &count)
                        : ort->SessionGetOutputCount(session, &count);
  if (st) {
    ort_fail(path, st);
    return -1;
  }
  for (std::size_t i = 0; i < count; i++) {
    char *got = nullptr;
    st = input ? ort->SessionGetInputName(session, i, g_alloc, &got)
               : ort->SessionGetOutputName(session, i, g_alloc, &got);
    if (st) {
      ort_fail(path, st);
      return -1;
    }
    // The name is compared before it is freed, because got points into the allocator's memory.
    const bool same = std::string(got) == name;
    if (OrtStatus *freed = ort->AllocatorFree(g_alloc, got)) ort->ReleaseStatus(freed);
    if (!same) continue;

    OrtTypeInfo *raw = nullptr;
    st = input ? ort->SessionGetInputTypeInfo(session, i, &raw)
               : ort->SessionGetOutputTypeInfo(session, i, &raw);
    if (st) {
      ort_fail(path, st);
      return -1;
    }
    std::unique_ptr<OrtTypeInfo, TypeInfoRelease> info(raw);
    const OrtTensorTypeAndShapeInfo *tensor = nullptr;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t got_rank = 0;
    int64_t got_dims[8] = {};
    st = ort->CastTypeInfoToTensorInfo(info.get(), &tensor);
    // A cast that succeeds but yields no tensor info means the entry is not a tensor.
    if (!st && !tensor) {
      set_err("%s: %s \"%s\" is not a tensor", path, input ? "input" : "output", name);
      return -1;
    }
    if (!st) st = ort->GetTensorElementType(tensor, &type);
    if (!st) st = ort->GetDimensionsCount(tensor, &got_rank);
    // Dimensions are read only when they fit the eight slots of got_dims; a larger rank shows as
    // "()" in the message.
    if (!st && got_rank <= 8) st = ort->GetDimensions(tensor, got_dims, got_rank);
    if (st) {
      ort_fail(path, st);
      return -1;
    }
    bool fits = (int)got_rank == rank;
    // A negative dimension is one the graph leaves open and matches any expected size: (1, -1)
    // fits (1, 476).
    for (int d = 0; fits && d < rank; d++) fits = got_dims[d] == dims[d] || got_dims[d] < 0;
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || !fits) {
      set_err("%s: %s \"%s\" is %s %s, not float %s", path, input ? "input" : "output", name,
              type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ? "float" : "not float",
              shape_text(got_dims, got_rank <= 8 ? got_rank : 0).c_str(),
              shape_text(dims, rank).c_str());
      return -1;
    }
    return 0;
  }
  // Reached when no entry bears the name, including a graph with no entries of that kind.
  set_err("%s: has no %s \"%s\"", path, input ? "input" : "output", name);
  return -1;
}
