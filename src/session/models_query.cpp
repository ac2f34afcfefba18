// ombrelt_session_models: what a model folder holds, for hosts that list
// or choose sets without loading them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <yyjson.h>

#include "constants.h"
#include "families/factory.h"
#include "frame/frame.h"
#include "ombrelt_session.h"
#include "session/models_query.h"
#include "session/session.h"

// Makes a yyjson document with one root object and fills it from d. It returns null when the
// document or its root can't be made. The text is written before the document is freed, because
// d's family name and options are added by pointer, not by copy.
char *description_text(const FamilyDescription &d) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = doc ? yyjson_mut_obj(doc) : nullptr;
  if (!root) {
    yyjson_mut_doc_free(doc);
    return nullptr;
  }
  yyjson_mut_doc_set_root(doc, root);
  yyjson_mut_obj_add_str(doc, root, "family", d.family);
  // The stems it can make in the set's order, and the outputs they make:
  // the instrumental mix when every stem of it can be made.
  const StemLayout &layout = d.layout;
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, root, "stems");
  yyjson_mut_val *outputs = yyjson_mut_obj_add_arr(doc, root, "outputs");
  // Bit s of d.stems stands for layout.names[s], and only bits below layout.count are looked at.
  // For example, stems 0b101 with a count of 3 adds names[0] and names[2] to both arrays.
  for (int s = 0; s < layout.count; s++)
    if (d.stems & (1u << s)) {
      yyjson_mut_arr_add_strcpy(doc, stems, layout.names[s]);
      yyjson_mut_arr_add_strcpy(doc, outputs, layout.names[s]);
    }
  const uint32_t mix = layout.accompaniment();
  // Instrumental is listed only when every bit of the accompaniment mask can be made. With a mask
  // of 0b1110 and stems of 0b0111, bit 3 is missing, so instrumental is not listed.
  if (layout.instrumental && (d.stems & mix) == mix)
    yyjson_mut_arr_add_str(doc, outputs, INSTRUMENTAL_NAME);
  yyjson_mut_val *modes = yyjson_mut_obj_add_arr(doc, root, "modes");
  // d.options is a null-terminated list; a null list gives an empty "modes" array.
  for (const char *const *option = d.options; option && *option; option++)
    yyjson_mut_arr_add_str(doc, modes, *option);
  yyjson_mut_obj_add_int(doc, root, "sample_rate", SAMPLE_RATE);
  yyjson_mut_obj_add_int(doc, root, "channels", 2);
  // The returned text is allocated by yyjson's default allocator, which is why the caller frees it
  // with free(). It is null on failure.
  char *text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
  yyjson_mut_doc_free(doc);
  return text;
}

namespace {

int describe(const char *model_dir, char *json, size_t json_size) {
  if (!model_dir || !*model_dir) {
    set_err("model_dir is empty");
    return OMBRELT_SESSION_ERROR;
  }
  if (!json || json_size == 0) {
    set_err("json is null");
    return OMBRELT_SESSION_ERROR;
  }
  FamilyDescription d;
  // describe_family sets its own message on failure.
  if (describe_family(model_dir, &d) != 0) return OMBRELT_SESSION_ERROR;
  char *text = description_text(d);
  if (!text) {
    set_err("oom");
    return OMBRELT_SESSION_ERROR;
  }
  const size_t length = std::strlen(text);
  // The buffer must also hold the terminating NUL, so a 10-byte text needs json_size of at least
  // 11.
  if (length >= json_size) {
    std::free(text);
    set_err("json buffer too small");
    return OMBRELT_SESSION_ERROR;
  }
  std::memcpy(json, text, length + 1);
  std::free(text);
  return OMBRELT_SESSION_OK;
}

}  // namespace

extern "C" int ombrelt_session_models(const char *model_dir, char *json, size_t json_size,
                                      char *error, size_t error_size) {
  copy_message(error, error_size, "");
  char message[ERR_SIZE] = "";
  // While target lives, set_err messages from describe go into message, which is copied to the
  // caller only on failure.
  ErrorTarget target(message);
  const int rc = describe(model_dir, json, json_size);
  if (rc != OMBRELT_SESSION_OK) copy_message(error, error_size, message);
  return rc;
}
