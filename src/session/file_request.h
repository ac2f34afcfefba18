// The request of one separation call in the engine's terms: the outputs
// asked for and, for files, where they go and under which names. Shared by
// the separations and by the call that names their files beforehand, so
// that both follow one rule.
#pragma once

#include "engine/engine.h"
#include "frame/frame.h"
#include "ombrelt_session.h"
#include "stem_layout.h"

// One separation call: what was asked, checked, in the engine's terms.
struct Call {
  SeparationRequest request{};
  char base[BASE_NAME_SIZE] = "";
  char dir[DIR_PART_SIZE] = "";
};

// The outputs asked for into call.request.outputs, over the outputs of
// `layout` (the set's): those named (`named`, bits over the layout's
// outputs, set with ombrelt_session_set_stems), or those of the classic
// names of options.outputs' bits, or every output of the set. Returns
// OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the message ("unknown
// outputs", "set outputs by bits or by names, not both", "the set has no
// stem 'bass'").
int check_outputs(const StemLayout &layout, uint32_t named,
                  const ombrelt_separate_options &options, Call &call);

// The file members of the options (format, path_output and path, out_dir,
// base_name or the input file's name), after check_outputs. Returns
// OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the message ("unknown
// format", "path_output must be one output", "out_dir is empty", ...).
int check_files(const StemLayout &layout, const ombrelt_input &input,
                const ombrelt_separate_options &options, Call &call);
