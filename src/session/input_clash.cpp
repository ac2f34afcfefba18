// A separation refuses outputs that are its own input: the input is read
// while the outputs are written, and renaming them into place would replace
// the song with what was made of it.
#include "session/input_clash.h"

#include <string>

#include "engine/stem_files.h"
#include "frame/frame.h"
#include "frame/same_file.h"

namespace {

int clash(const char *output, const char *input) {
  set_err("output %s would overwrite the input %s", output, input);
  return -1;
}

}  // namespace

int check_input_clash(const char *input_path, const SeparationRequest &request,
                      const StemLayout &layout) {
  // The names the engine will give the outputs; nothing is made on disk.
  SeparationResult planned{};
  if (plan_outputs(request, layout, &planned) < 0) return -1;
  for (int o = 0; o < layout.outputs(); o++) {
    if (!planned.written[o]) continue;
    // The moved output goes to its own path, and stays under its name in
    // out_dir when it cannot: both are written.
    if (o == request.moved_output && same_file(request.moved_to, input_path))
      return clash(request.moved_to, input_path);
    if (same_file(planned.path[o], input_path)) return clash(planned.path[o], input_path);
    std::string temporary;
    if (is_temporary_of(planned.path[o], input_path, &temporary))
      return clash(temporary.c_str(), input_path);
  }
  return 0;
}
