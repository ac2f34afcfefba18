// The one lookup of a model set by name, for every host.
#include "session/set_lookup.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "frame/frame.h"
#include "session/set_places.h"
#include "session/set_state.h"

namespace fs = std::filesystem;

namespace {

// A name's lookup: the places it was looked for in, the set found, or the
// download that stopped in one of them.
struct Lookup {
  std::vector<std::string> tried;  // "./NAME" first: a folder there would have been taken
  std::string dir;
  std::string incomplete;
};

bool names_a_folder(const std::string &given) {
  std::error_code ec;
  return given.find('/') != std::string::npos || fs::is_directory(given, ec);
}

Lookup look_up(const std::string &name) {
  Lookup lookup;
  lookup.tried.push_back("./" + name);
  const std::string user = user_sets_dir();
  if (!user.empty()) lookup.tried.push_back((fs::path(user) / name).string());
  lookup.tried.push_back((fs::path(default_sets_dir()) / name).string());
  // The first place with models wins; a download that stopped half-way is
  // reported only when no place has the set.
  for (std::size_t i = 1; i < lookup.tried.size(); i++) {
    const SetState state = set_state(lookup.tried[i]);
    if (state == SetState::COMPLETE || state == SetState::PARTIAL) {
      lookup.dir = lookup.tried[i];
      lookup.incomplete.clear();
      break;
    }
    if (state == SetState::INCOMPLETE && lookup.incomplete.empty())
      lookup.incomplete = lookup.tried[i];
  }
  return lookup;
}

std::string not_found(const std::string &name, const Lookup &lookup) {
  std::vector<std::string> sets;
  const std::string user = user_sets_dir();
  if (!user.empty())
    for (const FoundSet &set : sets_in(user)) sets.push_back(set.label);
  for (const FoundSet &set : sets_in(default_sets_dir())) sets.push_back(set.label);
  std::string listed;
  for (const std::string &set : sets) listed += (listed.empty() ? "" : ", ") + set;
  std::string message = "no model set '" + name + "' in " + choice_text(lookup.tried) + "; ";
  message += sets.empty() ? "there is no model set there yet" : "the sets there are: " + listed;
  if (is_fetchable_set(name))
    message += "; get it with 'scripts/get-models.sh " + name + "' from the tavrin-ombrelt sources";
  else
    message += "; scripts/get-models.sh from the tavrin-ombrelt sources gets " +
               choice_text(fetchable_sets());
  return message;
}

}  // namespace

int find_model_set(const char *given, std::string *dir) {
  const std::string name = given ? given : "";
  if (name.empty()) {
    set_err("models is empty: give \"default\", a set's name or a directory");
    return -1;
  }
  if (names_a_folder(name)) {
    *dir = name;
    return 0;
  }
  if (name == "default") {
    *dir = default_sets_dir();
    return 0;
  }
  const Lookup lookup = look_up(name);
  if (!lookup.dir.empty()) {
    *dir = lookup.dir;
    return 0;
  }
  if (!lookup.incomplete.empty()) {
    set_err("model set '%s' in %s is %s", name.c_str(), lookup.incomplete.c_str(),
            incomplete_text(name).c_str());
    return -1;
  }
  set_err("%s", not_found(name, lookup).c_str());
  return -1;
}

std::string lookup_note(const char *given) {
  const std::string name = given ? given : "";
  if (name.empty() || names_a_folder(name) || name == "default") return "";
  const Lookup lookup = look_up(name);
  if (!lookup.dir.empty()) return "";
  if (!lookup.incomplete.empty()) return incomplete_text(name);
  if (is_fetchable_set(name)) return "no such set (scripts/get-models.sh " + name + " gets it)";
  return "no such set";
}
