// Runs one ONNX model in ONNX Runtime on the CPU for the Python tests, which
// have no runtime of their own:
//
//   run_graph MODEL.onnx IN_DIR OUT_DIR
//
// reads IN_DIR/<input name>.f32 (raw float32, exactly the input's element
// count, its shape taken from the model; an open first axis takes what the
// file's size leaves for it) for every input and writes
// OUT_DIR/<output name>.f32 for every output. Exit status 0, or 1 with one
// line on stderr.
#include <onnxruntime_c_api.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// This function table is fetched once in main; every call in the file goes through it, so it must
// be set before run.
const OrtApi *api = nullptr;

// A null status means success. Otherwise the message is copied, the status released, and an
// exception naming the step is thrown for main to print.
void check(OrtStatus *status, const char *what) {
  if (!status) return;
  std::string message = std::string(what) + ": " + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  throw std::runtime_error(message);
}

// This is a deleter for unique_ptr that calls the bound release function, skipping null pointers
// so an empty owner is harmless.
template <typename T, void (*Release)(T *)>
struct Releaser {
  void operator()(T *p) const {
    if (p) Release(p);
  }
};

// The release functions are members of the table, so each owner is bound to
// a small function that calls through it.
void release_env(OrtEnv *p) { api->ReleaseEnv(p); }
void release_options(OrtSessionOptions *p) { api->ReleaseSessionOptions(p); }
void release_session(OrtSession *p) { api->ReleaseSession(p); }
void release_value(OrtValue *p) { api->ReleaseValue(p); }
void release_type_info(OrtTypeInfo *p) { api->ReleaseTypeInfo(p); }
void release_shape(OrtTensorTypeAndShapeInfo *p) { api->ReleaseTensorTypeAndShapeInfo(p); }
void release_memory_info(OrtMemoryInfo *p) { api->ReleaseMemoryInfo(p); }

using Env = std::unique_ptr<OrtEnv, Releaser<OrtEnv, release_env>>;
using Options = std::unique_ptr<OrtSessionOptions, Releaser<OrtSessionOptions, release_options>>;
using Session = std::unique_ptr<OrtSession, Releaser<OrtSession, release_session>>;
using Value = std::unique_ptr<OrtValue, Releaser<OrtValue, release_value>>;
using TypeInfo = std::unique_ptr<OrtTypeInfo, Releaser<OrtTypeInfo, release_type_info>>;
using Shape = std::unique_ptr<OrtTensorTypeAndShapeInfo,
                              Releaser<OrtTensorTypeAndShapeInfo, release_shape>>;
using MemoryInfo = std::unique_ptr<OrtMemoryInfo, Releaser<OrtMemoryInfo, release_memory_info>>;

// A name the runtime allocated, freed through its allocator.
std::string take_name(OrtAllocator *allocator, char *name) {
  // The name is copied before freeing because the text belongs to the runtime's allocator.
  std::string copy(name);
  check(api->AllocatorFree(allocator, name), "free name");
  return copy;
}

// Reads the declared shape of one input. An unknown axis comes back negative, which is accepted
// only on axis 0, where run fills it in from the file size.
std::vector<int64_t> input_shape(OrtSession *session, size_t index) {
  OrtTypeInfo *raw_info = nullptr;
  check(api->SessionGetInputTypeInfo(session, index, &raw_info), "input type");
  TypeInfo info(raw_info);
  const OrtTensorTypeAndShapeInfo *tensor = nullptr;
  check(api->CastTypeInfoToTensorInfo(info.get(), &tensor), "input tensor type");
  size_t rank = 0;
  check(api->GetDimensionsCount(tensor, &rank), "input rank");
  std::vector<int64_t> dims(rank);
  check(api->GetDimensions(tensor, dims.data(), rank), "input shape");
  for (size_t d = 1; d < rank; d++)
    if (dims[d] < 0) throw std::runtime_error("input of dynamic shape past the first axis");
  return dims;
}

// The file's size in floats.
size_t float_count(const std::string &path) {
  // The file is opened at its end so tellg gives the size in bytes; a size that is not a multiple
  // of four is floored, and read_floats then rejects it.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  return static_cast<size_t>(in.tellg()) / sizeof(float);
}

std::vector<float> read_floats(const std::string &path, size_t count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The file must hold exactly count floats, no more and no fewer.
  if (static_cast<size_t>(in.tellg()) != count * sizeof(float))
    throw std::runtime_error(path + ": " + std::to_string(in.tellg()) + " bytes, expected " +
                             std::to_string(count * sizeof(float)));
  std::vector<float> data(count);
  // This returns to the start, since the stream was opened at its end to measure it.
  in.seekg(0);
  in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size() * 4));
  return data;
}

void write_floats(const std::string &path, const float *data, size_t count) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(count * 4));
  // A stream that failed to open also fails here, so a missing output folder is reported as
  // "cannot write".
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Loads the model, feeds each input from its file, runs the session once and writes each output;
// any failing step throws.
void run(const char *model, const std::string &in_dir, const std::string &out_dir) {
  OrtEnv *raw_env = nullptr;
  check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "run_graph", &raw_env), "environment");
  Env env(raw_env);
  // Test runs report nothing anywhere.
  if (OrtStatus *st = api->DisableTelemetryEvents(env.get())) api->ReleaseStatus(st);
  OrtSessionOptions *raw_options = nullptr;
  check(api->CreateSessionOptions(&raw_options), "session options");
  Options options(raw_options);
  OrtSession *raw_session = nullptr;
  check(api->CreateSession(env.get(), model, options.get(), &raw_session), "load model");
  Session session(raw_session);

  OrtAllocator *allocator = nullptr;
  check(api->GetAllocatorWithDefaultOptions(&allocator), "allocator");
  OrtMemoryInfo *raw_memory = nullptr;
  check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory), "memory");
  MemoryInfo memory(raw_memory);

  size_t n_in = 0, n_out = 0;
  check(api->SessionGetInputCount(session.get(), &n_in), "input count");
  check(api->SessionGetOutputCount(session.get(), &n_out), "output count");
  std::vector<std::string> in_names, out_names;
  std::vector<std::vector<float>> in_data;
  std::vector<Value> in_values;
  // Input files are named after the model's own input names, so the caller must know them.
  for (size_t i = 0; i < n_in; ++i) {
    char *name = nullptr;
    check(api->SessionGetInputName(session.get(), i, allocator, &name), "input name");
    in_names.push_back(take_name(allocator, name));
    std::vector<int64_t> dims = input_shape(session.get(), i);
    const std::string file = in_dir + "/" + in_names.back() + ".f32";
    size_t rest = 1;
    for (size_t d = 1; d < dims.size(); d++) rest *= static_cast<size_t>(dims[d]);
    // For example, dims (-1, 2, 8192) and a 65536-byte file give rest 16384 and 16384 floats, so
    // axis 0 becomes 1. A 65532-byte file gives 0, and read_floats then refuses it.
    if (!dims.empty() && dims[0] < 0) dims[0] = static_cast<int64_t>(float_count(file) / rest);
    size_t count = 1;
    // A rank-0 input keeps count 1.
    for (int64_t d : dims) count *= static_cast<size_t>(d);
    in_data.push_back(read_floats(file, count));
    OrtValue *value = nullptr;
    // The tensor wraps in_data's buffer in place, so that vector must live until Run returns;
    // moving the outer vector's elements keeps each buffer where it is.
    check(api->CreateTensorWithDataAsOrtValue(memory.get(), in_data.back().data(),
                                              count * sizeof(float), dims.data(), dims.size(),
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value),
          "input tensor");
    in_values.emplace_back(value);
  }
  for (size_t i = 0; i < n_out; ++i) {
    char *name = nullptr;
    check(api->SessionGetOutputName(session.get(), i, allocator, &name), "output name");
    out_names.push_back(take_name(allocator, name));
  }

  std::vector<const char *> in_ptrs, out_ptrs;
  std::vector<const OrtValue *> in_raw;
  for (size_t i = 0; i < n_in; ++i) {
    in_ptrs.push_back(in_names[i].c_str());
    in_raw.push_back(in_values[i].get());
  }
  for (const std::string &name : out_names) out_ptrs.push_back(name.c_str());
  std::vector<OrtValue *> out_raw(n_out, nullptr);
  // Run gets null run options, and the output slots start null so the runtime allocates each
  // output.
  OrtStatus *status = api->Run(session.get(), nullptr, in_ptrs.data(), in_raw.data(), n_in,
                               out_ptrs.data(), n_out, out_raw.data());
  std::vector<Value> outputs;
  // Outputs are taken into owners before the status is checked, so any the runtime did hand back
  // are released when check throws.
  for (OrtValue *v : out_raw) outputs.emplace_back(v);
  check(status, "run");

  for (size_t i = 0; i < n_out; ++i) {
    OrtTensorTypeAndShapeInfo *raw_shape = nullptr;
    check(api->GetTensorTypeAndShape(outputs[i].get(), &raw_shape), "output shape");
    Shape shape(raw_shape);
    size_t count = 0;
    check(api->GetTensorShapeElementCount(shape.get(), &count), "output size");
    float *data = nullptr;
    check(api->GetTensorMutableData(outputs[i].get(), reinterpret_cast<void **>(&data)),
          "output data");
    // The files hold only raw floats; the shape is not written, so the reader must already know
    // it.
    write_floats(out_dir + "/" + out_names[i] + ".f32", data, count);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // The exit status is 2 for a wrong argument count and 1 for any failure after that.
  if (argc != 4) {
    std::fprintf(stderr, "usage: run_graph MODEL.onnx IN_DIR OUT_DIR\n");
    return 2;
  }
  // This asks for API version 27; GetApi gives null when the loaded runtime does not offer it.
  api = OrtGetApiBase()->GetApi(27);
  if (!api) {
    std::fprintf(stderr, "run_graph: ONNX Runtime does not offer API version 27\n");
    return 1;
  }
  // Every failure inside run surfaces here as one line on stderr.
  try {
    run(argv[1], argv[2], argv[3]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "run_graph: %s\n", e.what());
    return 1;
  }
  return 0;
}
