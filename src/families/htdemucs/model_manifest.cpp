/*
 * Reads a set folder's manifest.json and checks it field by field before any network loads. The
 * file is read whole under a size cap and parsed as JSON. Then the header and window length are
 * checked, then the source list, then each member's file and per-source weights. The members are
 * read last because their weight count must match the source count. Every source must get a
 * positive weight from at least one member. `htd_member_needed` later uses those weights to decide
 * which members a request runs.
 */
#include "families/htdemucs/model_manifest.h"

#include <sys/stat.h>
#include <yyjson.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "constants.h"
#include "families/manifest_fields.h"
#include "frame/frame.h"

namespace {

// Far above any real manifest; a bigger file is not one.
constexpr long MAX_MANIFEST_BYTES = 1 << 20;

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
struct DocFree {
  void operator()(yyjson_doc *doc) const { yyjson_doc_free(doc); }
};

// The file is read in 4 KiB chunks. It fails as soon as the text passes 1 MiB, so an oversized
// file is never read whole. `ferror` separates a read error from a normal end of file.
int read_text(const char *dir, std::string *text) {
  const std::string path = folder_file(dir, SET_MANIFEST);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return manifest_fail(dir, "cannot be read: %s", std::strerror(errno));
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text->append(buffer, got);
    if ((long)text->size() > MAX_MANIFEST_BYTES)
      return manifest_fail(dir, "is larger than %ld bytes", MAX_MANIFEST_BYTES);
  }
  if (std::ferror(file.get())) return manifest_fail(dir, "cannot be read: %s", std::strerror(errno));
  return 0;
}

int read_header(const char *dir, yyjson_val *root, HtdSet *set) {
  if (manifest_header(dir, root, "htdemucs") != 0) return -1;
  if (manifest_integer(dir, root, "segment", &set->segment) != 0) return -1;
  // The window must lie in [HTD_MIN_SEGMENT, HTD_MAX_SEGMENT]. The lower bound keeps the
  // transform's reflection inside the window.
  if (set->segment < HTD_MIN_SEGMENT || set->segment > HTD_MAX_SEGMENT)
    return manifest_fail(dir, "\"segment\" is %lld samples, not from %lld to %lld", (long long)set->segment,
                (long long)HTD_MIN_SEGMENT, (long long)HTD_MAX_SEGMENT);
  return 0;
}

int read_member(const char *dir, yyjson_val *entry, std::size_t m, int sources,
                HtdMember *member) {
  if (!yyjson_is_obj(entry)) return manifest_fail(dir, "models[%zu] is not an object", m);
  yyjson_val *file = yyjson_obj_get(entry, "file");
  // The name must pass `plain_file_name` before it is joined to the folder.
  if (!yyjson_is_str(file) || !plain_file_name(yyjson_get_str(file)))
    return manifest_fail(dir, "models[%zu].file is not the name of a file in the folder", m);
  yyjson_val *weights = yyjson_obj_get(entry, "weights");
  // The weight count is compared with `sources`, so `manifest_sources` must have run first.
  if (!yyjson_is_arr(weights) || yyjson_arr_size(weights) != (std::size_t)sources)
    return manifest_fail(dir, "models[%zu].weights must hold %d numbers, one per source", m, sources);
  member->weights.assign(sources, 0.0f);
  for (int slot = 0; slot < sources; slot++) {
    yyjson_val *w = yyjson_arr_get(weights, slot);
    // A value that is not a number becomes -1 and fails the test below. `!(value >= 0.0)` also
    // rejects NaN, and the 1e30 cap keeps the float cast finite.
    const double value = yyjson_is_num(w) ? yyjson_get_num(w) : -1.0;
    if (!(value >= 0.0) || !std::isfinite(value) || value > 1e30)
      return manifest_fail(dir, "models[%zu].weights[%d] is not a number of at least 0", m, slot);
    member->weights[slot] = (float)value;
  }
  member->path = folder_file(dir, yyjson_get_str(file));
  struct stat st;
  // The named file must exist as a regular file; a directory or a missing path fails here.
  if (stat(member->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return manifest_fail(dir, "models[%zu].file %s is not in the folder", m, yyjson_get_str(file));
  return 0;
}

int read_members(const char *dir, yyjson_val *root, HtdSet *set) {
  yyjson_val *models = yyjson_obj_get(root, "models");
  if (!yyjson_is_arr(models) || yyjson_arr_size(models) == 0)
    return manifest_fail(dir, "\"models\" must list at least one model");
  const std::size_t count = yyjson_arr_size(models);
  set->members.resize(count);
  for (std::size_t m = 0; m < count; m++)
    if (read_member(dir, yyjson_arr_get(models, m), m, set->sources.count, &set->members[m]) != 0)
      return -1;
  // Each source must have a member with a positive weight, so a wanted stem never has a zero
  // weight total to divide by.
  for (int slot = 0; slot < set->sources.count; slot++) {
    bool weighted = false;
    for (const HtdMember &member : set->members) weighted |= member.weights[slot] > 0.0f;
    if (!weighted)
      return manifest_fail(dir, "no model has a weight for %s", set->sources.names[slot]);
  }
  return 0;
}

}  // namespace

int parse_htd_set(const char *dir, yyjson_val *root, HtdSet *set) {
  *set = HtdSet{};
  set->dir = dir;
  if (!yyjson_is_obj(root)) return manifest_fail(dir, "is not a JSON object");
  if (read_header(dir, root, set) != 0 || manifest_sources(dir, root, &set->sources) != 0 ||
      read_members(dir, root, set) != 0)
    return -1;
  return 0;
}

int read_htd_set(const char *dir, HtdSet *set) {
  *set = HtdSet{};
  std::string text;
  if (read_text(dir, &text) != 0) return -1;
  yyjson_read_err error{};
  std::unique_ptr<yyjson_doc, DocFree> doc(
      yyjson_read_opts(text.data(), text.size(), YYJSON_READ_NOFLAG, nullptr, &error));
  // The parser's message and byte offset go into the error; "unknown" is used when there is no
  // message.
  if (!doc)
    return manifest_fail(dir, "is not valid JSON (%s at byte %zu)", error.msg ? error.msg : "unknown",
                error.pos);
  return parse_htd_set(dir, yyjson_doc_get_root(doc.get()), set);
}

// A member is needed when any wanted slot has a positive weight. With weights {1, 0, 0, 0} and
// only slot 2 wanted, the result is false.
bool htd_member_needed(const HtdSet &set, int m, const bool wanted[MAX_SET_STEMS]) {
  for (int slot = 0; slot < set.sources.count; slot++)
    if (wanted[slot] && set.members[m].weights[slot] > 0.0f) return true;
  return false;
}
