// Where the stem models are: --models, $OMBRELT_MODELS, or the default set
// beside this executable (installed, or in the build tree). A value with no
// slash that names no directory here is the name of a set: downloaded into
// the user's data directory, or in a folder beside the default set's files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "interrupt.h"

namespace fs = std::filesystem;

static fs::path executable_dir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : self.parent_path();
}

bool has_model_set(const std::string &dir) { return model_set_state(dir) == SetState::COMPLETE; }

static fs::path installed_models_dir() {
  return (executable_dir() / OMBRELT_CLI_INSTALLED_MODELS).lexically_normal();
}

std::string default_model_dir() {
  // The installed layout first: the build tree's relative path could name
  // an unrelated directory once installed.
  fs::path installed = installed_models_dir();
  fs::path build_tree = (executable_dir() / OMBRELT_CLI_BUILD_MODELS).lexically_normal();
  if (!has_model_set(installed) && has_model_set(build_tree)) return build_tree.string();
  return installed.string();
}

// Named sets sit beside the default set's files, wherever that set is: a
// build tree has no <prefix>/share to look in.
std::string installed_sets_dir() { return default_model_dir(); }

std::string user_sets_dir() {
  // As the XDG base directory rules say, a relative XDG_DATA_HOME is ignored.
  const char *xdg = std::getenv("XDG_DATA_HOME");
  fs::path data_home;
  if (xdg && xdg[0] == '/') {
    data_home = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!home || !*home) return "";
    data_home = fs::path(home) / ".local/share";
  }
  return (data_home / "tavrin-ombrelt/models").string();
}

ModelChoice choose_models(const std::string *flag) {
  ModelChoice choice;
  const char *env = std::getenv("OMBRELT_MODELS");
  if (flag)
    choice.given = *flag;
  else if (env && *env)
    choice.given = env;
  else {
    choice.dir = default_model_dir();
    return choice;
  }
  const std::string &name = choice.given;
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || fs::is_directory(name, ec)) {
    choice.dir = name;
    return choice;
  }
  if (name == "default") {
    choice.dir = default_model_dir();
    return choice;
  }
  choice.tried.push_back("./" + name);
  std::string user = user_sets_dir();
  if (!user.empty()) choice.tried.push_back((fs::path(user) / name).string());
  choice.tried.push_back((fs::path(installed_sets_dir()) / name).string());
  // The first place with models wins; a download that stopped half-way is
  // reported only when no place has the set.
  for (std::size_t i = 1; i < choice.tried.size(); i++) {
    SetState state = model_set_state(choice.tried[i]);
    if (state == SetState::COMPLETE || state == SetState::PARTIAL) {
      choice.dir = choice.tried[i];
      choice.incomplete.clear();
      break;
    }
    if (state == SetState::INCOMPLETE && choice.incomplete.empty())
      choice.incomplete = choice.tried[i];
  }
  return choice;
}

void print_set_not_found(const ModelChoice &choice) {
  const std::string &name = choice.given;
  if (!choice.incomplete.empty()) {
    std::fprintf(stderr, "ombrelt: model set '%s' in %s is %s\n", name.c_str(),
                 choice.incomplete.c_str(), incomplete_text(name).c_str());
    return;
  }
  std::string places;
  for (std::size_t i = 0; i < choice.tried.size(); i++) {
    if (i) places += i + 1 == choice.tried.size() ? " or " : ", ";
    places += choice.tried[i];
  }
  std::fprintf(stderr, "ombrelt: no model set '%s' in %s\n", name.c_str(), places.c_str());
  std::vector<std::string> sets;
  std::string user = user_sets_dir();
  if (!user.empty()) sets = list_model_sets(user);
  for (const std::string &set : list_model_sets(installed_sets_dir())) sets.push_back(set);
  std::string listed;
  for (const std::string &set : sets) listed += (listed.empty() ? "" : ", ") + set;
  if (sets.empty())
    std::fprintf(stderr, "ombrelt: there is no model set there yet\n");
  else
    std::fprintf(stderr, "ombrelt: the sets there are: %s\n", listed.c_str());
  if (is_fetchable_set(name))
    std::fprintf(stderr,
                 "ombrelt: get it with 'scripts/get-models.sh %s' from the tavrin-ombrelt "
                 "sources\n",
                 name.c_str());
  else
    std::fprintf(stderr,
                 "ombrelt: scripts/get-models.sh from the tavrin-ombrelt sources gets %s\n",
                 fetchable_sets_text().c_str());
}

SessionSet::~SessionSet() {
  disarm_interrupt();
  for (ombrelt_session *session : sessions) ombrelt_session_close(session);
}

bool open_sessions(const ModelChoice &choice, int count, int threads, SessionSet &out) {
  if (choice.set_not_found()) {
    print_set_not_found(choice);
    return false;
  }
  ombrelt_models_options options{};
  options.threads = threads;
  char error[512] = "model_dir is empty";
  // One copy of the models for every session. An empty directory is no set.
  ombrelt_models *models =
      choice.dir.empty() ? nullptr : ombrelt_models_open(choice.dir.c_str(), &options, error,
                                                         sizeof error);
  if (!models) {
    // The library's own messages about the folder name it already.
    if (std::string(error).find(choice.dir) != std::string::npos)
      std::fprintf(stderr, "ombrelt: %s\n", error);
    else
      std::fprintf(stderr, "ombrelt: cannot load the models in %s: %s\n", choice.dir.c_str(),
                   error);
    // Only the default set came without the user's word.
    if (choice.given.empty())
      std::fprintf(stderr, "ombrelt: give a model folder with --models DIR or OMBRELT_MODELS\n");
    return false;
  }
  bool opened = true;
  for (int i = 0; i < count && opened; i++) {
    ombrelt_session *session = ombrelt_session_open_on(models, error, sizeof error);
    if (session)
      out.sessions.push_back(session);
    else
      std::fprintf(stderr, "ombrelt: %s\n", error);
    opened = session != nullptr;
  }
  // The sessions hold the models from here on.
  ombrelt_models_release(models);
  return opened;
}
