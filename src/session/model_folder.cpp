// Which stem models a session's folder holds. A session opens on any of the
// four, so that a caller who wants only some stems needs only their models;
// a folder that is missing or holds none is named as such rather than left
// to the runtime's "file doesn't exist" for the first model.
#include <sys/stat.h>

#include <string>

#include "session/model_folder.h"

int find_stem_models(const char *dir, bool present[N_STEMS]) {
  struct stat st;
  if (stat(dir, &st) != 0) {
    set_err("model folder %s does not exist", dir);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_err("model folder %s is not a folder", dir);
    return -1;
  }
  bool any = false;
  std::string names;
  for (int s = 0; s < N_STEMS; s++) {
    const std::string path = std::string(dir) + "/" + STEM_FILES[s];
    present[s] = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    any |= present[s];
    names += std::string(names.empty() ? "" : s + 1 == N_STEMS ? " or " : ", ") + STEM_FILES[s];
  }
  if (!any) set_err("model folder %s holds no stem model (%s)", dir, names.c_str());
  return any ? 0 : -1;
}
