// The request of one separation call in the engine's terms: the outputs
// asked for and, for files, where they go and under which names. Shared by
// the separations and by the call that names their files beforehand, so
// that both follow one rule.
#pragma once

#include "engine/engine.h"
#include "frame/frame.h"
#include "ombrelt_session.h"

// One separation call: what was asked, checked, in the engine's terms.
struct Call {
  SeparationRequest request{};
  char base[BASE_NAME_SIZE] = "";
  char dir[DIR_PART_SIZE] = "";
};

// The outputs of options into call.request.outputs (0 asks for all).
// Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with "unknown outputs".
int check_outputs(const ombrelt_separate_options &options, Call &call);

// The file members of the options (format, path_output and path, out_dir,
// base_name or the input file's name), after check_outputs. Returns
// OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the message ("unknown
// format", "path_output must be one output", "out_dir is empty", ...).
int check_files(const ombrelt_input &input, const ombrelt_separate_options &options, Call &call);
