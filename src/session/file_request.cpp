// Checking what a separation call asks for, before anything runs.
#include "session/file_request.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"

namespace {

int fail(const char *message) {
  set_err("%s", message);
  return OMBRELT_SESSION_ERROR;
}

// The index of the one bit set in bits, or -1.
int single_output(unsigned bits) {
  for (int o = 0; o < N_OUTPUTS; o++)
    if (bits == 1u << o) return o;
  return -1;
}

}  // namespace

int check_outputs(const ombrelt_separate_options &options, Call &call) {
  if (options.outputs & ~OMBRELT_OUTPUT_ALL) return fail("unknown outputs");
  call.request.outputs = options.outputs ? options.outputs : OMBRELT_OUTPUT_ALL;
  return OMBRELT_SESSION_OK;
}

int check_files(const ombrelt_input &input, const ombrelt_separate_options &options, Call &call) {
  // Read as the int a C caller stored: any value may arrive, and C++ may not
  // load one outside the enumeration's range through the enum type.
  static_assert(sizeof(ombrelt_format) == sizeof(int));
  int format = 0;
  std::memcpy(&format, &options.format, sizeof format);
  if (format < 0 || format >= N_AUDIO_FORMATS) return fail("unknown format");
  SeparationRequest &request = call.request;
  request.format = static_cast<AudioFormat>(format);
  if (options.path_output) {
    request.moved_output = single_output(options.path_output);
    if (request.moved_output < 0) return fail("path_output must be one output");
    if (!(request.outputs & options.path_output))
      return fail("path_output must be one of the outputs asked for");
    if (!options.path || !*options.path) return fail("path is empty");
    request.moved_to = options.path;
  }
  if (options.out_dir && *options.out_dir) {
    request.out_dir = options.out_dir;
  } else if (request.moved_to) {
    if (directory_of(request.moved_to, call.dir) != 0) return fail("output path too long");
    request.out_dir = call.dir;
  } else {
    return fail("out_dir is empty");
  }
  if (options.base_name && *options.base_name)
    std::snprintf(call.base, sizeof call.base, "%s", options.base_name);
  else if (input.path)
    base_name(input.path, call.base);
  else
    return fail("base_name is needed for samples in memory");
  request.base = call.base;
  return OMBRELT_SESSION_OK;
}
