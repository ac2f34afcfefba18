/*
 * Shared readers for manifest.json fields. Each reader checks one field and stops at the first
 * fault, sending the message through manifest_fail so that every report has the same "model folder
 * <dir>: manifest.json:" prefix. manifest_header and manifest_classic_sources build on
 * manifest_integer and manifest_sources, and plain_file_name and folder_file turn a listed name
 * into a path inside the folder.
 */
#include "families/manifest_fields.h"

#include <yyjson.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "constants.h"
#include "families/family.h"
#include "frame/frame.h"
#include "stems.h"

int manifest_fail(const char *dir, const char *fmt, ...) {
  char what[ERR_SIZE];
  va_list args;
  va_start(args, fmt);
  // The detail is formatted into a buffer of ERR_SIZE first, so any longer text is cut short
  // before the prefix is added.
  std::vsnprintf(what, sizeof what, fmt, args);
  va_end(args);
  set_err("model folder %s: %s: %s", dir, SET_MANIFEST, what);
  return -1;
}

int manifest_integer(const char *dir, yyjson_val *root, const char *key, int64_t *out) {
  yyjson_val *v = yyjson_obj_get(root, key);
  if (!v) return manifest_fail(dir, "\"%s\" is missing", key);
  // yyjson_is_int accepts both signed and unsigned integers; reals and strings are refused here.
  if (!yyjson_is_int(v)) return manifest_fail(dir, "\"%s\" is not a whole number", key);
  *out = yyjson_get_sint(v);
  // An unsigned value that does not fit is clamped, so 2^63 reads as INT64_MAX and not as a
  // negative number.
  if (yyjson_is_uint(v) && yyjson_get_uint(v) > (uint64_t)INT64_MAX) *out = INT64_MAX;
  return 0;
}

int manifest_header(const char *dir, yyjson_val *root, const char *family) {
  yyjson_val *named = yyjson_obj_get(root, "family");
  if (!named) return manifest_fail(dir, "\"family\" is missing");
  // yyjson_equals_str is false for a value that is not a string, so "family": 1 is refused here
  // too.
  if (!yyjson_equals_str(named, family))
    return manifest_fail(dir, "\"family\" is not \"%s\"", family);
  int64_t version = 0, rate = 0;
  if (manifest_integer(dir, root, "version", &version) != 0) return -1;
  if (version != 1)
    return manifest_fail(dir, "version %lld is not supported (1 is)", (long long)version);
  if (manifest_integer(dir, root, "samplerate", &rate) != 0) return -1;
  if (rate != SAMPLE_RATE)
    return manifest_fail(dir, "\"samplerate\" is %lld, not %d", (long long)rate, SAMPLE_RATE);
  return 0;
}

int manifest_sources(const char *dir, yyjson_val *root, StemLayout *sources) {
  *sources = StemLayout{};
  yyjson_val *list = yyjson_obj_get(root, "sources");
  // A missing or non-array "sources" counts as zero names and fails the range check.
  const std::size_t count = yyjson_is_arr(list) ? yyjson_arr_size(list) : 0;
  if (count < 1 || count > (std::size_t)MAX_SET_STEMS)
    return manifest_fail(dir, "\"sources\" must list 1 to %d stem names", MAX_SET_STEMS);
  for (std::size_t slot = 0; slot < count; slot++) {
    const char *name = yyjson_get_str(yyjson_arr_get(list, slot));
    if (!name || !valid_stem_name(name))
      return manifest_fail(dir,
                           "\"sources\"[%zu] is not a stem name (1 to %zu of a-z, 0-9 and _)",
                           slot, STEM_NAME_SIZE - 1);
    // Valid and within the count: only a name listed before is refused.
    if (!sources->add(name)) return manifest_fail(dir, "\"sources\" names %s twice", name);
  }
  return 0;
}

int manifest_classic_sources(const char *dir, yyjson_val *root, StemLayout *sources) {
  // Any failure of manifest_sources, a missing list included, also ends in the classic message
  // below.
  const bool listed = manifest_sources(dir, root, sources) == 0;
  bool classic = listed && sources->count == N_STEMS;
  // Duplicates are already refused, so four distinct names that include all four of OUTPUT_NAMES
  // can only be exactly those four.
  for (int s = 0; classic && s < N_STEMS; s++) classic = sources->find(OUTPUT_NAMES[s]) >= 0;
  if (!classic) return manifest_fail(dir, "\"sources\" must name vocals, other, bass and drums once each");
  return 0;
}

bool plain_file_name(const char *name) {
  // Refuses "", any name with '/', and "." or ".."; a name such as "..x" or ".hidden" passes.
  return *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

std::string folder_file(const char *dir, const char *name) {
  std::string path = dir;
  // A '/' is added only when missing, so "m" and "m/" both give "m/x.onnx"; an empty dir gives the
  // bare name.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}
