// Listing the sets for the page: the library's list, each set described
// without loading it, its licence and a word on its speed.
#include "served_sets.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "library_json.h"
#include "ombrelt_session.h"

namespace {

std::string read_small_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // A README or a manifest; anything far larger is not one of ours.
  text.resize(1 << 20);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The library's JSON answer for a call taking (name, &json, error, size).
std::string library_answer(int (*call)(const char *, char **, char *, size_t), const char *name) {
  char *json = nullptr;
  std::string text;
  if (call(name, &json, nullptr, 0) == OMBRELT_SESSION_OK && json) text = json;
  ombrelt_session_free_text(json);
  return text;
}

// How many networks the set in `dir` runs: an htdemucs bag lists several in
// its manifest.json.
int network_count(const std::string &dir) {
  const std::string text = read_small_file(dir + "/manifest.json");
  LibraryJson manifest(text.empty() ? nullptr : text.c_str());
  yyjson_val *models = json_member(manifest.root(), "models");
  return yyjson_is_arr(models) && yyjson_arr_size(models) > 1
             ? static_cast<int>(yyjson_arr_size(models))
             : 1;
}

struct Places {
  std::string default_dir;  // the set installed with ombrelt
};

std::string licence_of(const std::string &dir, const Places &places) {
  std::error_code ignored;
  if (!places.default_dir.empty() && std::filesystem::equivalent(dir, places.default_dir, ignored))
    return "MIT (the project's own set)";
  const std::string licence = readme_licence(read_small_file(dir + "/README.md"));
  return licence.empty() ? "unknown" : licence;
}

// The set `name` names, described; false when the library cannot.
bool describe(const std::string &name, const std::string &label, const Places &places,
              ServedSet &out, std::string &dir) {
  const std::string text = library_answer(ombrelt_session_describe_set, name.c_str());
  LibraryJson set(text.empty() ? nullptr : text.c_str());
  if (!set.ok()) return false;
  out.name = name;
  out.label = label;
  out.family = json_text(set.root(), "family");
  out.stems = json_texts(set.root(), "stems");
  out.outputs = json_texts(set.root(), "outputs");
  dir = json_text(set.root(), "dir");
  if (!dir.empty()) {
    out.licence = licence_of(dir, places);
    out.word = speed_word(out.family, out.family == "htdemucs" ? network_count(dir) : 1);
    return true;
  }
  // Several sets at once: each one's licence, and as slow as all together.
  std::vector<std::string> licences;
  yyjson_val *parts = json_member(set.root(), "sets");
  std::size_t i, n;
  yyjson_val *part;
  if (yyjson_is_arr(parts))
    yyjson_arr_foreach(parts, i, n, part) {
      const std::string licence = licence_of(json_text(part, "dir"), places);
      if (licences.empty() || licences.back() != licence) licences.push_back(licence);
    }
  for (std::size_t k = 0; k < licences.size(); k++)
    out.licence += (k ? "; " : "") + licences[k];
  out.word = speed_word(out.family, 1);
  dir = name;
  return true;
}

// The user's sets, then the installed ones, as the library lists them.
std::vector<yyjson_val *> listed_sets(yyjson_val *list) {
  std::vector<yyjson_val *> items;
  for (const char *key : {"user_sets", "installed_sets"}) {
    yyjson_val *array = json_member(list, key);
    std::size_t i, n;
    yyjson_val *item;
    if (yyjson_is_arr(array)) yyjson_arr_foreach(array, i, n, item) items.push_back(item);
  }
  return items;
}

}  // namespace

std::string speed_word(const std::string &family, int networks) {
  struct Word {
    const char *family, *speed, *quality;
  };
  static const Word words[] = {
      {"umx", "fast", "modest quality"},
      {"htdemucs", "slow", "high quality"},
      {"scnet", "slower", "highest quality"},
      {"ensemble", "as slow as its sets together", "their mean"},
  };
  for (const Word &word : words)
    if (family == word.family) {
      std::string speed = word.speed;
      if (networks > 1)
        speed += " (a bag of " + std::to_string(networks) + " networks: " +
                 std::to_string(networks) + " times slower)";
      return speed + "; " + word.quality;
    }
  return "";
}

std::string readme_licence(const std::string &readme_text) {
  static const std::string prefix = "- Licence of the weights: ";
  std::istringstream lines(readme_text);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string licence = line.substr(prefix.size());
      while (!licence.empty() && (licence.back() == '\r' || licence.back() == ' '))
        licence.pop_back();
      return licence;
    }
  return "";
}

std::vector<ServedSet> served_sets(const std::string &models) {
  std::vector<ServedSet> sets;
  Places places;
  {
    const std::string text = library_answer(ombrelt_session_find_set, "default");
    LibraryJson found(text.empty() ? nullptr : text.c_str());
    places.default_dir = json_text(found.root(), "dir");
  }
  const std::string text = library_answer(ombrelt_session_list_sets, models.c_str());
  LibraryJson list(text.empty() ? nullptr : text.c_str());
  std::set<std::string> folders;
  // The chosen set, under the label the lists give its folder.
  const std::string chosen_dir = json_text(json_member(list.root(), "models"), "dir");
  std::string chosen_label = models;
  for (yyjson_val *item : listed_sets(list.root()))
    if (!chosen_dir.empty() && json_text(item, "dir") == chosen_dir) {
      chosen_label = json_text(item, "label");
      break;
    }
  ServedSet chosen;
  std::string dir;
  if (describe(models, chosen_label, places, chosen, dir)) {
    sets.push_back(chosen);
    folders.insert(dir);
  }
  // The set installed with ombrelt is always there to choose.
  ServedSet installed;
  if (!folders.count(places.default_dir) &&
      describe("default", "default", places, installed, dir) && folders.insert(dir).second)
    sets.push_back(installed);
  for (yyjson_val *item : listed_sets(list.root())) {
    const std::string state = json_text(item, "state");
    if (state != "complete" && state != "partial") continue;
    if (folders.count(json_text(item, "dir"))) continue;
    ServedSet set;
    if (!describe(json_text(item, "name"), json_text(item, "label"), places, set, dir)) continue;
    // The name must find this very folder again when a song runs on it.
    if (dir != json_text(item, "dir") || !folders.insert(dir).second) continue;
    sets.push_back(set);
  }
  return sets;
}

const ServedSet *find_served_set(const std::vector<ServedSet> &sets, const std::string &name) {
  for (const ServedSet &set : sets)
    if (set.name == name) return &set;
  return nullptr;
}
