// Where the stem models are: --models, $OMBRELT_MODELS, or the default set.
// The library finds the folder: a value that names no folder here is the
// name of a set, looked for where the library keeps its sets.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "library_json.h"
#include "interrupt.h"

ModelChoice choose_models(const std::string *flag) {
  ModelChoice choice;
  const char *env = std::getenv("OMBRELT_MODELS");
  if (flag)
    choice.given = *flag;
  else if (env && *env)
    choice.given = env;
  // An empty --models names no folder: opening it says so.
  if (flag && flag->empty()) return choice;
  const std::string asked = choice.given.empty() ? "default" : choice.given;
  // One lookup: the description names the folder it found. Only a folder
  // that holds no set, which the description refuses, is looked up alone,
  // so that opening it says why.
  char *json = nullptr;
  char error[1024] = "";
  choice.described =
      ombrelt_session_describe_set(asked.c_str(), &json, nullptr, 0) == OMBRELT_SESSION_OK;
  if (!choice.described &&
      ombrelt_session_find_set(asked.c_str(), &json, error, sizeof error) != OMBRELT_SESSION_OK)
    choice.message = error;
  if (json) {
    LibraryJson found(json);
    // Several sets have no one folder: the library opens them by the value.
    const bool several = yyjson_is_null(yyjson_obj_get(found.root(), "dir"));
    choice.dir = several ? asked : json_text(found.root(), "dir");
    if (choice.described) {
      choice.stems = json_texts(found.root(), "stems");
      choice.outputs = json_texts(found.root(), "outputs");
    }
  }
  ombrelt_session_free_text(json);
  return choice;
}

void print_set_not_found(const ModelChoice &choice) {
  std::fprintf(stderr, "ombrelt: %s\n", choice.message.c_str());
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
