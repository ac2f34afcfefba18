// Checking what a separation call asks for, before anything runs.
#include "session/file_request.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "session/stem_names.h"

namespace {

// Sets the message and returns the error code, so each check can end with return fail(...).
int fail(const char *message) {
  set_err("%s", message);
  return OMBRELT_SESSION_ERROR;
}

// Whether bits has exactly one bit set.
bool single_bit(unsigned bits) { return bits != 0 && (bits & (bits - 1)) == 0; }

}  // namespace

// Named bits and options.outputs are exclusive. Classic bits are first checked against
// OMBRELT_OUTPUT_ALL, then mapped onto the layout's outputs by outputs_of_bits, which reports a
// stem the set lacks. With neither, every output of the set is asked for.
int check_outputs(const StemLayout &layout, uint32_t named,
                  const ombrelt_separate_options &options, Call &call) {
  if (options.outputs & ~OMBRELT_OUTPUT_ALL) return fail("unknown outputs");
  if (named && options.outputs) return fail("set outputs by bits or by names, not both");
  if (named) {
    call.request.outputs = named;
  } else if (options.outputs) {
    if (outputs_of_bits(layout, options.outputs, &call.request.outputs) != 0)
      return OMBRELT_SESSION_ERROR;
  } else {
    call.request.outputs = layout.all_outputs();
  }
  return OMBRELT_SESSION_OK;
}

// Needs call.request.outputs from check_outputs, because path_output is tested against it.
// request.out_dir and base may point into call, and moved_to into options, so the request is valid
// only while both live.
int check_files(const StemLayout &layout, const ombrelt_input &input,
                const ombrelt_separate_options &options, Call &call) {
  // Read as the int a C caller stored: any value may arrive, and C++ may not
  // load one outside the enumeration's range through the enum type.
  static_assert(sizeof(ombrelt_format) == sizeof(int));
  int format = 0;
  std::memcpy(&format, &options.format, sizeof format);
  if (format < 0 || format >= N_AUDIO_FORMATS) return fail("unknown format");
  SeparationRequest &request = call.request;
  request.format = static_cast<AudioFormat>(format);
  if (options.path_output) {
    uint32_t moved = 0;
    // 0b0110 has two bits and is refused; 0b0100 passes on to the mapping.
    if (!single_bit(options.path_output) || (options.path_output & ~OMBRELT_OUTPUT_ALL))
      return fail("path_output must be one output");
    if (outputs_of_bits(layout, options.path_output, &moved) != 0) return OMBRELT_SESSION_ERROR;
    // The index of moved's lowest set bit: 0b100 gives output 2.
    request.moved_output = __builtin_ctz(moved);
    if (!(request.outputs & moved))
      return fail("path_output must be one of the outputs asked for");
    if (!options.path || !*options.path) return fail("path is empty");
    request.moved_to = options.path;
  }
  // Without out_dir, the directory of the moved output's path is copied into call.dir. A result
  // that does not fit is refused.
  if (options.out_dir && *options.out_dir) {
    request.out_dir = options.out_dir;
  } else if (request.moved_to) {
    if (directory_of(request.moved_to, call.dir) != 0) return fail("output path too long");
    request.out_dir = call.dir;
  } else {
    return fail("out_dir is empty");
  }
  // snprintf truncates a longer base_name to the buffer.
  if (options.base_name && *options.base_name)
    std::snprintf(call.base, sizeof call.base, "%s", options.base_name);
  else if (input.path)
    base_name(input.path, call.base);
  else
    return fail("base_name is needed for samples in memory");
  request.base = call.base;
  return OMBRELT_SESSION_OK;
}
