// What a separation would write, told beforehand: the names of its files,
// and the formats with their extensions. The same rules as the separation
// itself (file_request.h, the engine's plan_outputs), so that a host that
// plans a batch or guards its inputs never keeps a copy of them.
#include <cstdlib>
#include <string>

#include <yyjson.h>

#include "audio/audio.h"
#include "engine/stem_files.h"
#include "families/factory.h"
#include "ombrelt_session.h"
#include "session/file_request.h"
#include "session/host_text.h"
#include "session/named_layout.h"
#include "session/set_lookup.h"
#include "session/stem_names.h"
#include "stems.h"

namespace {

int output_paths(const char *models, const char *stems, const ombrelt_input *input,
                 const ombrelt_separate_options *options, char **json_out) {
  if (!json_out) {
    set_err("json_out is null");
    return OMBRELT_SESSION_ERROR;
  }
  if (!input) {
    set_err("input is null");
    return OMBRELT_SESSION_ERROR;
  }
  // The set decides which outputs there are and what they are called;
  // without one, the classic outputs.
  StemLayout layout = classic_layout();
  if (models && *models && named_layout(models, &layout) != 0) return OMBRELT_SESSION_ERROR;
  const ombrelt_separate_options none{};
  const ombrelt_separate_options &o = options ? *options : none;
  // Outputs by name, as ombrelt_session_set_stems takes them.
  uint32_t named = 0;
  if (stems && *stems && outputs_named(layout, stems, &named) != 0) return OMBRELT_SESSION_ERROR;
  Call call;
  if (int rc = check_outputs(layout, named, o, call)) return rc;
  if (int rc = check_files(layout, *input, o, call)) return rc;
  SeparationResult planned{};
  if (plan_outputs(call.request, layout, &planned) != 0) return OMBRELT_SESSION_ERROR;
  HostText text;
  yyjson_mut_obj_add_strcpy(text.doc, text.root, "base_name", call.base);
  yyjson_mut_val *files = yyjson_mut_obj_add_arr(text.doc, text.root, "files");
  for (int out = 0; out < layout.outputs(); out++) {
    if (!planned.written[out]) continue;
    yyjson_mut_val *file = yyjson_mut_arr_add_obj(text.doc, files);
    yyjson_mut_obj_add_strcpy(text.doc, file, "output", layout.output_name(out));
    const bool moved = out == call.request.moved_output;
    yyjson_mut_obj_add_strcpy(text.doc, file, "path",
                              moved ? call.request.moved_to : planned.path[out]);
    yyjson_mut_obj_add_strcpy(text.doc, file, "named", planned.path[out]);
  }
  return text.hand_over(json_out);
}

// The names hosts take for a format: its own, and for the 16-bit FLAC the
// plain "flac" first, as the one to show.
void add_names(yyjson_mut_doc *doc, yyjson_mut_val *item, AudioFormat format) {
  yyjson_mut_val *names = yyjson_mut_obj_add_arr(doc, item, "names");
  if (format == AudioFormat::FLAC16) yyjson_mut_arr_add_str(doc, names, "flac");
  yyjson_mut_arr_add_str(doc, names, audio_format_name(format));
}

std::string formats_text() {
  HostText text;
  yyjson_mut_val *list = yyjson_mut_obj_add_arr(text.doc, text.root, "formats");
  for (int f = 0; f < N_AUDIO_FORMATS; f++) {
    const auto format = static_cast<AudioFormat>(f);
    yyjson_mut_val *item = yyjson_mut_arr_add_obj(text.doc, list);
    yyjson_mut_obj_add_int(text.doc, item, "format", f);
    yyjson_mut_obj_add_str(text.doc, item, "name", audio_format_name(format));
    add_names(text.doc, item, format);
    const std::string extension = std::string(".") + audio_format_extension(format);
    yyjson_mut_obj_add_strcpy(text.doc, item, "extension", extension.c_str());
    yyjson_mut_obj_add_int(text.doc, item, "bits", audio_format_bits(format));
  }
  char *json = nullptr;
  if (text.hand_over(&json) != OMBRELT_SESSION_OK) return "{\"formats\":[]}";
  std::string copy = json;
  std::free(json);
  return copy;
}

}  // namespace

extern "C" int ombrelt_session_output_paths(const char *models, const char *stems,
                                            const ombrelt_input *input,
                                            const ombrelt_separate_options *options,
                                            char **json_out, char *error, size_t error_size) {
  return host_call(error, error_size, json_out,
                   [&] { return output_paths(models, stems, input, options, json_out); });
}

extern "C" const char *ombrelt_session_formats(void) {
  // Built once, on first use (thread-safe), and kept for the process.
  static const std::string text = formats_text();
  return text.c_str();
}
