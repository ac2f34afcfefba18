// ombrelt version: the versions, the model directory in use and the sets
// that -m NAME can find, as the library lists them.
#include <cstdio>
#include <cstdlib>

#include "cli.h"

// The --json keys listed here must match the format string of the printf in run_version.
static const char VERSION_HELP[] =
    "usage: ombrelt version [--json]\n"
    "\n"
    "Shows the version of this command and of the library it loaded, the model\n"
    "directory that separate and mute use when no --models is given and the\n"
    "family of its models (umx, htdemucs or scnet), the folder where\n"
    "scripts/get-models.sh puts the sets it downloads, and the sets there and\n"
    "installed, which --models NAME finds by name (with their family when it\n"
    "is not umx), and the stems of each set, the names separate --stems takes\n"
    "(with instrumental, the sum of every stem but vocals).\n"
    "\n"
    "options:\n"
    "      --json    {\"ombrelt\":...,\"library\":...,\"models\":...,\"family\":...,\n"
    "                \"user_sets_dir\":...,\"user_sets\":[...],\"installed_sets\":[...],\n"
    "                \"set_stems\":{\"<set>\":[...],...}} on standard output\n"
    "  -h, --help    show this help\n";

namespace {

// How the library shows each set of a list.
std::vector<std::string> labels(yyjson_val *list) {
  // Anything but an array gives an empty list; each element contributes its "label" text.
  std::vector<std::string> items;
  std::size_t i, n;
  yyjson_val *set;
  if (yyjson_is_arr(list)) yyjson_arr_foreach(list, i, n, set) items.push_back(json_text(set, "label"));
  return items;
}

// Joins with ", ": {"a","b"} gives "a, b", and an empty list gives "".
std::string join(const std::vector<std::string> &items) {
  std::string text;
  for (const auto &item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string json_array(const std::vector<std::string> &items) {
  std::string text = "[";
  for (const auto &item : items) {
    // A size above 1 means something already follows the "[", so a comma is needed: {"x","y"}
    // gives ["x","y"], and an empty list gives [].
    if (text.size() > 1) text += ',';
    text += json_quote(item);
  }
  return text + "]";
}

// An empty text is written as JSON null rather than "".
std::string quoted_or_null(const std::string &text) {
  return text.empty() ? "null" : json_quote(text);
}

// Each set of the lists that holds models, with the stems the library lists
// for it, in the set's order.
std::vector<std::pair<std::string, std::vector<std::string>>> set_stems(
    std::initializer_list<yyjson_val *> lists) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  for (yyjson_val *list : lists) {
    std::size_t i, n;
    yyjson_val *set;
    if (yyjson_is_arr(list))
      yyjson_arr_foreach(list, i, n, set) {
        std::vector<std::string> stems = json_texts(set, "stems");
        // Sets the library lists with no stems are left out. User sets come before installed ones,
        // each in its list's order.
        if (!stems.empty()) sets.emplace_back(json_text(set, "name"), std::move(stems));
      }
  }
  return sets;
}

}  // namespace

int run_version(int argc, char **argv, int first) {
  CommandLine cl;
  // Empty specs: only the parser's own --help and --json are taken.
  if (!parse_command_line("version", {}, argc, argv, first, cl)) return EXIT_USAGE;
  if (cl.help) {
    std::fputs(VERSION_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  if (!cl.operands.empty())
    return usage_error("version", "unexpected argument '" + cl.operands[0] + "'");
  const char *env = std::getenv("OMBRELT_MODELS");
  // An unset or empty OMBRELT_MODELS both fall back to "default".
  const std::string given = env && *env ? env : "default";
  char *text = nullptr;
  // Starts empty, so the message printed on failure is always a terminated string.
  char error[1024] = "";
  if (ombrelt_session_list_sets(given.c_str(), &text, error, sizeof error) != OMBRELT_SESSION_OK) {
    std::fprintf(stderr, "ombrelt: %s\n", error);
    return EXIT_SOME_FAILED;
  }
  LibraryJson sets(text);
  // The text goes back through the library's own free call once it has been parsed into sets.
  ombrelt_session_free_text(text);
  yyjson_val *models = json_member(sets.root(), "models");
  const std::string dir = json_text(models, "dir");
  const std::string family = json_text(models, "family");
  const std::string user_dir = json_text(sets.root(), "user_dir");
  const std::string installed_dir = json_text(sets.root(), "installed_dir");
  const std::vector<std::string> user_sets = labels(json_member(sets.root(), "user_sets"));
  const std::vector<std::string> installed_sets =
      labels(json_member(sets.root(), "installed_sets"));
  const auto stems_of_sets =
      set_stems({json_member(sets.root(), "user_sets"), json_member(sets.root(), "installed_sets")});

  if (cl.json) {
    std::string stems_json = "{";
    for (const auto &[name, stems] : stems_of_sets)
      stems_json += (stems_json.size() > 1 ? "," : "") + json_quote(name) + ":" + json_array(stems);
    stems_json += "}";
    // An empty dir, family or user directory becomes null, while the set lists are always arrays,
    // possibly empty.
    std::printf("{\"ombrelt\":%s,\"library\":%s,\"models\":%s,\"family\":%s,"
                "\"user_sets_dir\":%s,\"user_sets\":%s,\"installed_sets\":%s,"
                "\"set_stems\":%s}\n",
                json_quote(OMBRELT_CLI_VERSION).c_str(), json_quote(ombrelt_session_version()).c_str(),
                quoted_or_null(dir).c_str(), quoted_or_null(family).c_str(),
                quoted_or_null(user_dir).c_str(), json_array(user_sets).c_str(),
                json_array(installed_sets).c_str(), stems_json.c_str());
    return EXIT_ALL_DONE;
  }
  std::printf("ombrelt %s\nlibrary tavrin-ombrelt %s\n", OMBRELT_CLI_VERSION, ombrelt_session_version());
  // An empty dir means the set given could not be resolved, and the library's note says why.
  if (dir.empty())
    std::printf("models  %s: %s\n", given.c_str(), json_text(models, "note").c_str());
  else
    std::printf("models  %s\n", dir.c_str());
  if (!family.empty()) std::printf("family  %s\n", family.c_str());
  // Three cases: no user data directory at all, a directory with no sets in it yet (listing what
  // can be fetched), or its sets.
  if (user_dir.empty())
    std::printf("sets    no user data directory (neither XDG_DATA_HOME nor HOME is set)\n");
  else if (user_sets.empty())
    std::printf("sets    %s: none yet (scripts/get-models.sh gets %s)\n", user_dir.c_str(),
                choice_list(json_texts(sets.root(), "fetchable")).c_str());
  else
    std::printf("sets    %s: %s\n", user_dir.c_str(), join(user_sets).c_str());
  // The blank prefix puts the installed sets in the column of the line above.
  if (!installed_sets.empty())
    std::printf("        %s: %s\n", installed_dir.c_str(), join(installed_sets).c_str());
  const char *heading = "stems   ";
  // Only the first set gets the heading; later ones get blanks of the same width, giving "stems
  // a: vocals, drums" then "        b: ...".
  for (const auto &[name, stems] : stems_of_sets) {
    std::printf("%s%s: %s\n", heading, name.c_str(), join(stems).c_str());
    heading = "        ";
  }
  return EXIT_ALL_DONE;
}
