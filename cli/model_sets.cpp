// The model sets found in a folder, for 'ombrelt version' and for the
// message about a set name that finds no set.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli.h"
#include "stems.h"

namespace fs = std::filesystem;

// A set whose folder names its family, in the manifest.json of the set
// format, is listed with the family the library reads there; a folder of
// models alone, the form of the sets from before sets named their family,
// by its name alone.
static bool names_its_family(const std::string &dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / "manifest.json", ec);
}

// The sets scripts/get-models.sh gets: the first column of its table, which
// is the one $OMBRELT_MODEL_SETS names when it names a readable one (as the
// script reads it), else tools/model_sets.tsv's, built in (see
// cli/CMakeLists.txt).
static std::vector<std::string> fetchable_sets() {
  std::vector<std::string> sets;
  const char *other = std::getenv("OMBRELT_MODEL_SETS");
  std::error_code ec;
  std::ifstream table;
  if (other && *other && fs::is_regular_file(other, ec)) table.open(other);
  if (table.is_open()) {
    for (std::string row; std::getline(table, row);)
      if (!row.empty() && row[0] != '#') sets.push_back(row.substr(0, row.find('\t')));
    return sets;
  }
  std::istringstream names(OMBRELT_CLI_FETCHABLE_SETS);
  for (std::string name; names >> name;) sets.push_back(name);
  return sets;
}

bool is_fetchable_set(const std::string &name) {
  const std::vector<std::string> sets = fetchable_sets();
  return std::find(sets.begin(), sets.end(), name) != sets.end();
}

std::string fetchable_sets_text() {
  const std::vector<std::string> sets = fetchable_sets();
  std::string text;
  for (std::size_t i = 0; i < sets.size(); i++)
    text += (i == 0 ? "" : i + 1 == sets.size() ? " or " : ", ") + sets[i];
  return text;
}

// Such a folder is where scripts/get-models.sh NAME puts the set NAME; one
// of a name it does not get was not its download, and it would refuse it.
std::string incomplete_text(const std::string &name) {
  if (!is_fetchable_set(name))
    return "incomplete: it holds no model yet, only an unfinished download";
  return "incomplete: run scripts/get-models.sh " + name + " again";
}

// The library knows every family's files: what a folder holds, its stems
// and its family, is the library's answer.
static bool describe_set(const std::string &dir, std::vector<JsonMember> &members) {
  char json[512];
  return ombrelt_session_models(dir.c_str(), json, sizeof json, nullptr, 0) == OMBRELT_SESSION_OK &&
         parse_flat_object(json, members);
}

std::vector<std::string> stems_held(const std::string &dir) {
  // The set's stems come in the order of the stems.
  std::vector<JsonMember> members;
  if (!describe_set(dir, members)) return {};
  const JsonMember *stems = find_member(members, "stems");
  return stems ? stems->items : std::vector<std::string>{};
}

std::string set_family(const std::string &dir) {
  std::vector<JsonMember> members;
  if (!describe_set(dir, members)) return "";
  const JsonMember *family = find_member(members, "family");
  return family && family->is_string ? family->text : "";
}

std::string refused_mode(const std::string &dir, bool sum_to_mix, bool wiener, bool overlap) {
  std::vector<JsonMember> members;
  if (!(sum_to_mix || wiener || overlap) || !describe_set(dir, members)) return "";
  const JsonMember *family = find_member(members, "family");
  const JsonMember *modes = find_member(members, "modes");
  if (!family || !modes) return "";
  auto can = [modes](const char *mode) {
    return std::find(modes->items.begin(), modes->items.end(), mode) != modes->items.end();
  };
  // Wiener is sum_to_mix refined: asked for both, the library names it.
  const char *missing = wiener && !can("wiener")           ? "wiener"
                        : sum_to_mix && !can("sum_to_mix") ? "sum_to_mix"
                        : overlap && !can("overlap")       ? "overlap"
                                                           : nullptr;
  // The words of the library's own refusal of a separation.
  return missing ? family->text + " models do not support " + missing : "";
}

SetState model_set_state(const std::string &dir) {
  std::size_t held = stems_held(dir).size();
  if (held == N_STEMS) return SetState::COMPLETE;
  if (held > 0) return SetState::PARTIAL;
  std::error_code ec;
  // scripts/get-models.sh downloads into this folder and removes it once
  // the set is complete.
  return fs::is_directory(fs::path(dir) / ".download", ec) ? SetState::INCOMPLETE
                                                           : SetState::NONE;
}

std::vector<std::string> list_model_sets(const std::string &folder) {
  std::vector<std::string> sets;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const std::string dir = it->path().string();
    switch (model_set_state(dir)) {
      case SetState::COMPLETE: {
        const std::string family = names_its_family(dir) ? set_family(dir) : "";
        sets.push_back(family.empty() ? name : name + " (" + family + ")");
        break;
      }
      case SetState::PARTIAL: {
        std::string only;
        for (const std::string &stem : stems_held(dir)) only += (only.empty() ? "" : ", ") + stem;
        sets.push_back(name + " (only " + only + ")");
        break;
      }
      case SetState::INCOMPLETE:
        sets.push_back(name + " (" + incomplete_text(name) + ")");
        break;
      case SetState::NONE:
        break;
    }
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}
