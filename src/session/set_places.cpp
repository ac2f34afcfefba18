// The places of the model sets, found from the library's own file so that
// every host (the command, Python, any program) finds the same ones.
#include "session/set_places.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "session/set_state.h"

namespace fs = std::filesystem;

namespace {

// The folder of this library's own file, as the loader found it.
fs::path library_dir() {
  // dladdr on a function of this file gives the path of the object the loader took it from. On
  // failure the path is empty, and every path built on it becomes relative to the working
  // directory.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&library_dir), &info) == 0 || !info.dli_fname)
    return {};
  std::error_code ec;
  // weakly_canonical resolves the links in the part that exists, so a library reached through a
  // symlink gives the folder of its real file.
  fs::path file = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
  return file.parent_path();
}

}  // namespace

std::string default_sets_dir() {
  const fs::path here = library_dir();
  // lexically_normal folds the "..": /usr/lib with ../share/tavrin-ombrelt/models becomes
  // /usr/share/tavrin-ombrelt/models.
  const fs::path installed = (here / OMBRELT_INSTALLED_MODELS).lexically_normal();
  const fs::path build_tree = (here / OMBRELT_BUILD_TREE_MODELS).lexically_normal();
  // A partial installed set still loses to a complete build-tree set. When neither place is
  // complete, the installed path is returned even if nothing is there.
  if (set_state(installed.string()) != SetState::COMPLETE &&
      set_state(build_tree.string()) == SetState::COMPLETE)
    return build_tree.string();
  return installed.string();
}

std::string user_sets_dir() {
  const char *xdg = std::getenv("XDG_DATA_HOME");
  fs::path data_home;
  if (xdg && xdg[0] == '/') {
    data_home = xdg;
  } else {
    const char *home = std::getenv("HOME");
    // An empty result is how callers skip the user place: look_up, not_found and add_sets all test
    // for it.
    if (!home || !*home) return "";
    data_home = fs::path(home) / ".local/share";
  }
  return (data_home / "tavrin-ombrelt/models").string();
}

std::vector<std::string> fetchable_sets() {
  std::vector<std::string> sets;
  const char *other = std::getenv("OMBRELT_MODEL_SETS");
  std::error_code ec;
  std::ifstream table;
  // Only a regular file is opened. An unset, empty or non-file value, or a failed open, falls back
  // to the built-in list.
  if (other && *other && fs::is_regular_file(other, ec)) table.open(other);
  if (table.is_open()) {
    for (std::string row; std::getline(table, row);)
      if (!row.empty() && row[0] != '#') sets.push_back(row.substr(0, row.find('\t')));
    return sets;
  }
  std::istringstream names(OMBRELT_FETCHABLE_SETS);
  // The built-in list is split on whitespace.
  for (std::string name; names >> name;) sets.push_back(name);
  return sets;
}

bool is_fetchable_set(const std::string &name) {
  // The table is read again on every call.
  const std::vector<std::string> sets = fetchable_sets();
  return std::find(sets.begin(), sets.end(), name) != sets.end();
}

std::string choice_text(const std::vector<std::string> &items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); i++)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}
