// The stem list of ombrelt_separate: a JSON array of stem names.
#include <cstring>

#include <yyjson.h>

#include "frame/frame.h"
#include "api/api.h"

namespace {

// The outputs of a list that names `stems`: the stems, and the mix of the
// accompaniment when it is all there.
unsigned outputs_of_stems(unsigned stems) {
  const unsigned mix = stems_needed(1u << OUT_INSTRUMENTAL);
  return (stems & mix) == mix ? stems | 1u << OUT_INSTRUMENTAL : stems;
}

const char *const NOT_AN_ARRAY = "stems_json must be a JSON array, e.g. [\"vocals\",\"instrumental\"]";

}  // namespace

int parse_stem_request(const char *stems_json, unsigned *outputs) {
  if (!stems_json || !*stems_json) {
    *outputs = outputs_of_stems((1u << N_STEMS) - 1);
    return 0;
  }
  yyjson_doc *doc = yyjson_read(stems_json, std::strlen(stems_json), YYJSON_READ_NOFLAG);
  if (!doc) {
    set_err("%s", NOT_AN_ARRAY);
    return -1;
  }
  yyjson_val *list = yyjson_doc_get_root(doc);
  if (!yyjson_is_arr(list)) {
    yyjson_doc_free(doc);
    set_err("%s", NOT_AN_ARRAY);
    return -1;
  }
  unsigned stems = 0;
  size_t idx, max;
  yyjson_val *item;
  yyjson_arr_foreach(list, idx, max, item) {
    // Non-strings and unknown names are passed over; nested arrays are not searched.
    const char *name = yyjson_get_str(item);
    if (!name) continue;
    for (int o = 0; o < N_OUTPUTS; o++)
      if (std::strcmp(name, OUTPUT_NAMES[o]) == 0) stems |= stems_needed(1u << o);
  }
  yyjson_doc_free(doc);
  *outputs = outputs_of_stems(stems);
  if (!stems) {
    set_err("no valid stems requested (use vocals/instrumental/other/bass/drums)");
    return -1;
  }
  return 0;
}
