/*
 * Parses an scnet set's manifest.json into an ScnetSet. It checks the header, reads the chunk
 * length and the weight format, requires the four classic stems, and resolves the model to a
 * regular file inside the folder. Readers run in that order, and the first one that fails has
 * reported and returns -1.
 */
#include "families/scnet/scnet_manifest.h"

#include <sys/stat.h>
#include <yyjson.h>

#include "families/manifest_fields.h"

namespace {

int read_header(const char *dir, yyjson_val *root, ScnetSet *set) {
  if (manifest_header(dir, root, "scnet") != 0) return -1;
  if (manifest_integer(dir, root, "chunk", &set->chunk) != 0) return -1;
  // Both bounds are inclusive.
  if (set->chunk < SCNET_MIN_CHUNK || set->chunk > SCNET_MAX_CHUNK)
    return manifest_fail(dir, "\"chunk\" is %lld samples, not from %lld to %lld",
                         (long long)set->chunk, (long long)SCNET_MIN_CHUNK,
                         (long long)SCNET_MAX_CHUNK);
  yyjson_val *weights = yyjson_obj_get(root, "weights");
  if (!yyjson_equals_str(weights, "float32") && !yyjson_equals_str(weights, "int8"))
    return manifest_fail(dir, "\"weights\" is not \"float32\" or \"int8\"");
  // A missing "weights" was already refused above, so only "int8" sets this flag.
  set->int8 = yyjson_equals_str(weights, "int8");
  return 0;
}

// The network's file: a name inside the folder, not a path elsewhere.
int read_model(const char *dir, yyjson_val *root, ScnetSet *set) {
  yyjson_val *model = yyjson_obj_get(root, "model");
  const char *name = yyjson_get_str(model);
  if (!name || !plain_file_name(name))
    return manifest_fail(dir, "\"model\" is not the name of a file in the folder");
  set->model = folder_file(dir, name);
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(set->model.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return manifest_fail(dir, "\"model\" %s is not in the folder", name);
  return 0;
}

}  // namespace

int parse_scnet_set(const char *dir, yyjson_val *root, ScnetSet *set) {
  *set = ScnetSet{};
  if (!yyjson_is_obj(root)) return manifest_fail(dir, "is not a JSON object");
  if (read_header(dir, root, set) != 0 || manifest_classic_sources(dir, root, &set->sources) != 0 ||
      read_model(dir, root, set) != 0)
    return -1;
  return 0;
}
