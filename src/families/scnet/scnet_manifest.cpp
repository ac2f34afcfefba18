#include "families/scnet/scnet_manifest.h"

#include <sys/stat.h>
#include <yyjson.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "families/family.h"
#include "frame/frame.h"

namespace {

// Reports "model folder <dir>: manifest.json: <what>" and returns -1.
int fail(const char *dir, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int fail(const char *dir, const char *fmt, ...) {
  char what[ERR_SIZE];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(what, sizeof what, fmt, args);
  va_end(args);
  set_err("model folder %s: %s: %s", dir, SET_MANIFEST, what);
  return -1;
}

int read_integer(const char *dir, yyjson_val *root, const char *key, int64_t *out) {
  yyjson_val *v = yyjson_obj_get(root, key);
  if (!v) return fail(dir, "\"%s\" is missing", key);
  if (!yyjson_is_int(v)) return fail(dir, "\"%s\" is not a whole number", key);
  *out = yyjson_get_sint(v);
  if (yyjson_is_uint(v) && yyjson_get_uint(v) > (uint64_t)INT64_MAX) *out = INT64_MAX;
  return 0;
}

int read_header(const char *dir, yyjson_val *root, ScnetSet *set) {
  yyjson_val *family = yyjson_obj_get(root, "family");
  if (!family) return fail(dir, "\"family\" is missing");
  if (!yyjson_equals_str(family, "scnet")) return fail(dir, "\"family\" is not \"scnet\"");
  int64_t version = 0, rate = 0;
  if (read_integer(dir, root, "version", &version) != 0) return -1;
  if (version != 1) return fail(dir, "version %lld is not supported (1 is)", (long long)version);
  if (read_integer(dir, root, "samplerate", &rate) != 0) return -1;
  if (rate != SAMPLE_RATE)
    return fail(dir, "\"samplerate\" is %lld, not %d", (long long)rate, SAMPLE_RATE);
  if (read_integer(dir, root, "chunk", &set->chunk) != 0) return -1;
  if (set->chunk < SCNET_MIN_CHUNK || set->chunk > SCNET_MAX_CHUNK)
    return fail(dir, "\"chunk\" is %lld samples, not from %lld to %lld", (long long)set->chunk,
                (long long)SCNET_MIN_CHUNK, (long long)SCNET_MAX_CHUNK);
  yyjson_val *weights = yyjson_obj_get(root, "weights");
  if (!yyjson_equals_str(weights, "float32") && !yyjson_equals_str(weights, "int8"))
    return fail(dir, "\"weights\" is not \"float32\" or \"int8\"");
  set->int8 = yyjson_equals_str(weights, "int8");
  return 0;
}

int read_sources(const char *dir, yyjson_val *root, ScnetSet *set) {
  yyjson_val *sources = yyjson_obj_get(root, "sources");
  bool seen[N_STEMS] = {};
  bool ok = yyjson_is_arr(sources) && yyjson_arr_size(sources) == SCNET_SOURCES;
  for (int slot = 0; ok && slot < SCNET_SOURCES; slot++) {
    yyjson_val *name = yyjson_arr_get(sources, slot);
    int found = -1;
    for (int s = 0; s < N_STEMS; s++)
      if (yyjson_equals_str(name, OUTPUT_NAMES[s])) found = s;
    ok = found >= 0 && !seen[found];
    if (ok) {
      seen[found] = true;
      set->sources[slot] = (Stem)found;
    }
  }
  if (!ok) return fail(dir, "\"sources\" must name drums, bass, other and vocals once each");
  return 0;
}

// The network's file: a name inside the folder, not a path elsewhere.
int read_model(const char *dir, yyjson_val *root, ScnetSet *set) {
  yyjson_val *model = yyjson_obj_get(root, "model");
  const char *name = yyjson_get_str(model);
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0)
    return fail(dir, "\"model\" is not the name of a file in the folder");
  set->model = dir;
  if (!set->model.empty() && set->model.back() != '/') set->model += '/';
  set->model += name;
  struct stat st;
  if (stat(set->model.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(dir, "\"model\" %s is not in the folder", name);
  return 0;
}

}  // namespace

int parse_scnet_set(const char *dir, yyjson_val *root, ScnetSet *set) {
  *set = ScnetSet{};
  if (!yyjson_is_obj(root)) return fail(dir, "is not a JSON object");
  if (read_header(dir, root, set) != 0 || read_sources(dir, root, set) != 0 ||
      read_model(dir, root, set) != 0)
    return -1;
  return 0;
}

int scnet_slot_of(const ScnetSet &set, Stem s) {
  for (int slot = 0; slot < SCNET_SOURCES; slot++)
    if (set.sources[slot] == s) return slot;
  return -1;
}
