// What several sets make together, as hosts read it.
#include "session/ensemble_description.h"

#include <cstring>

#include <yyjson.h>

#include "constants.h"
#include "engine/ensemble_layout.h"
#include "session/models_handle.h"

namespace {

// Whether every set takes the mode.
bool every_set_takes(const ombrelt_models &models, const char *mode) {
  for (const ModelsMember &member : models.members) {
    bool takes = false;
    for (const char *const *option = member.family->options(); option && *option; option++)
      takes = takes || std::strcmp(*option, mode) == 0;
    if (!takes) return false;
  }
  return true;
}

void add_set(yyjson_mut_doc *doc, yyjson_mut_val *sets, const ModelsMember &member) {
  yyjson_mut_val *set = yyjson_mut_arr_add_obj(doc, sets);
  yyjson_mut_obj_add_strcpy(doc, set, "dir", member.dir.c_str());
  yyjson_mut_obj_add_str(doc, set, "family", member.family->name());
  yyjson_mut_obj_add_real(doc, set, "weight", member.weight);
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, set, "stems");
  const StemLayout &layout = member.family->stems();
  for (int s = 0; s < layout.count; s++)
    if (member.family->stems_available() & (1u << s))
      yyjson_mut_arr_add_strcpy(doc, stems, layout.names[s]);
}

}  // namespace

char *ensemble_description(const ombrelt_models &models) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = doc ? yyjson_mut_obj(doc) : nullptr;
  if (!root) {
    yyjson_mut_doc_free(doc);
    return nullptr;
  }
  yyjson_mut_doc_set_root(doc, root);
  yyjson_mut_obj_add_str(doc, root, "family", "ensemble");
  yyjson_mut_val *sets = yyjson_mut_obj_add_arr(doc, root, "sets");
  for (const ModelsMember &member : models.members) add_set(doc, sets, member);
  // An output is there when some set makes it.
  const StemLayout &layout = models.layout;
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, root, "stems");
  yyjson_mut_val *outputs = yyjson_mut_obj_add_arr(doc, root, "outputs");
  for (int o = 0; o < layout.outputs(); o++) {
    bool made = false;
    for (const ModelsMember &member : models.members)
      made = made || outputs_made(*member.family, layout, 1u << o) != 0;
    if (!made) continue;
    if (o < layout.count) yyjson_mut_arr_add_strcpy(doc, stems, layout.output_name(o));
    yyjson_mut_arr_add_strcpy(doc, outputs, layout.output_name(o));
  }
  yyjson_mut_val *modes = yyjson_mut_obj_add_arr(doc, root, "modes");
  const char *const *first = models.members.front().family->options();
  for (const char *const *option = first; option && *option; option++)
    if (every_set_takes(models, *option)) yyjson_mut_arr_add_str(doc, modes, *option);
  yyjson_mut_obj_add_int(doc, root, "sample_rate", SAMPLE_RATE);
  yyjson_mut_obj_add_int(doc, root, "channels", 2);
  char *text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
  yyjson_mut_doc_free(doc);
  return text;
}
