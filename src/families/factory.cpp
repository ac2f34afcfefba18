// The family of a model folder: named by its manifest, else umx.
#include "families/factory.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <yyjson.h>

#include "families/htdemucs/htdemucs_family.h"
#include "families/scnet/scnet_family.h"
#include "families/umx/umx_family.h"
#include "frame/frame.h"

namespace {

// Every family the library is built with.
const FamilyEntry *const FAMILIES[] = {
    &UMX_FAMILY,
    &HTDEMUCS_FAMILY,
    &SCNET_FAMILY,
};

const FamilyEntry *find_entry(const char *name) {
  for (const FamilyEntry *entry : FAMILIES)
    if (std::strcmp(entry->name, name) == 0) return entry;
  return nullptr;
}

int check_folder(const char *dir) {
  struct stat st;
  if (stat(dir, &st) != 0) {
    set_err("model folder %s does not exist", dir);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_err("model folder %s is not a folder", dir);
    return -1;
  }
  return 0;
}

// The folder's manifest, when it has one. A set written by the converter
// has its manifest written last: a folder with one is complete.
class Manifest {
 public:
  ~Manifest() { yyjson_doc_free(doc_); }
  // Returns 0 (root() null without a manifest), or -1 with the message.
  int read(const char *dir) {
    const std::string path = std::string(dir) + "/" + SET_MANIFEST;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    yyjson_read_err error{};
    doc_ = yyjson_read_file(path.c_str(), YYJSON_READ_NOFLAG, nullptr, &error);
    if (!doc_) {
      set_err("cannot read %s: %s", path.c_str(), error.msg ? error.msg : "unknown");
      return -1;
    }
    root_ = yyjson_doc_get_root(doc_);
    if (!yyjson_is_obj(root_) || !yyjson_is_str(yyjson_obj_get(root_, "family"))) {
      set_err("cannot read %s: no \"family\" named", path.c_str());
      return -1;
    }
    return 0;
  }
  yyjson_val *root() const { return root_; }
  const char *family() const { return yyjson_get_str(yyjson_obj_get(root_, "family")); }

 private:
  yyjson_doc *doc_ = nullptr;
  yyjson_val *root_ = nullptr;
};

// The entry for the folder; null with the message when there is none.
const FamilyEntry *entry_for(const Manifest &manifest) {
  if (!manifest.root()) return &UMX_FAMILY;
  const FamilyEntry *entry = find_entry(manifest.family());
  if (!entry) set_err("model family %s is not built in", manifest.family());
  return entry;
}

}  // namespace

std::unique_ptr<ModelFamily> open_family(const char *dir, int threads, bool whole_set) {
  // ombrelt_init leaves a folder that is not there to the runtime's words,
  // as it always has.
  if (!whole_set && check_folder(dir) != 0) return nullptr;
  Manifest manifest;
  if (manifest.read(dir) != 0) return nullptr;
  const FamilyEntry *entry = entry_for(manifest);
  if (!entry) return nullptr;
  if (whole_set && entry != &UMX_FAMILY) {
    set_err("model family %s is not supported by ombrelt_init; open a session on it",
            entry->name);
    return nullptr;
  }
  FamilyLoad load{dir, threads, whole_set, manifest.root()};
  return entry->load(load);
}

int describe_family(const char *dir, FamilyDescription *out) {
  if (check_folder(dir) != 0) return -1;
  Manifest manifest;
  if (manifest.read(dir) != 0) return -1;
  const FamilyEntry *entry = entry_for(manifest);
  if (!entry) return -1;
  FamilyLoad load{dir, 0, false, manifest.root()};
  if (entry->describe(load, out) != 0) return -1;
  out->options = entry->options;
  return 0;
}
