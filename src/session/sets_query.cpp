// Model sets by name for hosts: the lookup and description of one set, and
// the list of the sets there are, without loading any.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <yyjson.h>

#include "frame/frame.h"
#include "ombrelt_session.h"
#include "session/ensemble_description.h"
#include "session/ensemble_spec.h"
#include "session/host_text.h"
#include "session/set_description.h"
#include "session/set_lookup.h"
#include "session/set_places.h"
#include "session/set_state.h"

namespace {

// Strings owned by the FoundSet are copied into the document. set_state_name returns literals,
// which are added without a copy.
void add_set(yyjson_mut_doc *doc, yyjson_mut_val *list, const FoundSet &set) {
  yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, list);
  yyjson_mut_obj_add_strcpy(doc, item, "name", set.name.c_str());
  yyjson_mut_obj_add_strcpy(doc, item, "dir", set.dir.c_str());
  yyjson_mut_obj_add_str(doc, item, "state", set_state_name(set.state));
  yyjson_mut_obj_add_strcpy(doc, item, "label", set.label.c_str());
  // An incomplete set has no description, so family is null and stems is an empty array.
  if (set.state == SetState::INCOMPLETE) {
    yyjson_mut_obj_add_null(doc, item, "family");
    yyjson_mut_obj_add_arr(doc, item, "stems");
    return;
  }
  yyjson_mut_obj_add_str(doc, item, "family", set.description.family);
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, item, "stems");
  for (const std::string &stem : described_stems(set.description))
    yyjson_mut_arr_add_strcpy(doc, stems, stem.c_str());
}

void add_sets(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key, const std::string &folder) {
  yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, key);
  // The key is always present. An empty folder string, meaning there is no user place, leaves the
  // array empty.
  if (folder.empty()) return;
  for (const FoundSet &set : sets_in(folder)) add_set(doc, list, set);
}

void add_text_or_null(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key,
                      const std::string &text) {
  // An empty text becomes JSON null rather than "".
  if (text.empty())
    yyjson_mut_obj_add_null(doc, root, key);
  else
    yyjson_mut_obj_add_strcpy(doc, root, key, text.c_str());
}

// What `models` names, for a list: the folder and its family, or the note
// of a name that finds no set.
void add_chosen(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *models) {
  yyjson_mut_val *chosen = yyjson_mut_obj_add_obj(doc, root, "models");
  yyjson_mut_obj_add_strcpy(doc, chosen, "given", models);
  std::string dir;
  FamilyDescription d;
  {
    char ignored[ERR_SIZE];
    // The lookup's message is kept out of this call's error, so a name that finds nothing still
    // gives a list; on failure dir is cleared.
    ErrorTarget target(ignored);
    if (find_model_set(models, &dir) != 0) dir.clear();
  }
  add_text_or_null(doc, chosen, "dir", dir);
  // A family is given only for a complete or partial set. A folder named directly that holds no
  // set gets a dir but a null family.
  const SetState state = dir.empty() ? SetState::NONE : set_state(dir, &d);
  const bool described = state == SetState::COMPLETE || state == SetState::PARTIAL;
  add_text_or_null(doc, chosen, "family", described ? d.family : "");
  // note is added only when there is no dir. An empty given finds nothing, and lookup_note returns
  // "" for it, so the note is "".
  if (dir.empty()) yyjson_mut_obj_add_strcpy(doc, chosen, "note", lookup_note(models).c_str());
}

// Several sets ("a+b", "a:2+b:1"): "dir" null, and with `described` what
// they make together; without, each set's folder and weight.
int found_sets(const std::vector<EnsemblePart> &parts, char **json_out, bool described) {
  std::vector<DescribedSet> sets;
  for (const EnsemblePart &part : parts) {
    DescribedSet set;
    // The parts are looked up in order. The first that fails ends the call with its message, and
    // no text is made.
    if (find_model_set(part.set.c_str(), &set.dir) != 0) return OMBRELT_SESSION_ERROR;
    if (described && describe_family(set.dir.c_str(), &set.description) != 0)
      return OMBRELT_SESSION_ERROR;
    set.weight = part.weight;
    sets.push_back(set);
  }
  HostText text;
  // A null dir marks a result for several sets.
  yyjson_mut_obj_add_null(text.doc, text.root, "dir");
  if (described) {
    if (add_ensemble_description(text.doc, text.root, sets) != 0) return OMBRELT_SESSION_ERROR;
  } else {
    yyjson_mut_val *items = yyjson_mut_obj_add_arr(text.doc, text.root, "sets");
    for (const DescribedSet &set : sets) {
      yyjson_mut_val *item = yyjson_mut_arr_add_obj(text.doc, items);
      yyjson_mut_obj_add_strcpy(text.doc, item, "dir", set.dir.c_str());
      yyjson_mut_obj_add_real(text.doc, item, "weight", set.weight);
    }
  }
  return text.hand_over(json_out);
}

// {"dir": the folder models names}, and with `described` what the set
// there holds; for several sets, found_sets.
int found_set(const char *models, char **json_out, bool described) {
  if (!json_out) {
    set_err("json_out is null");
    return OMBRELT_SESSION_ERROR;
  }
  std::vector<EnsemblePart> parts;
  // A null or empty models is not parsed and leaves parts empty. Then, as with a single part,
  // find_model_set gets models as given and reports an empty value itself.
  if (models && *models && parse_ensemble_spec(models, &parts) != 0) return OMBRELT_SESSION_ERROR;
  if (parts.size() > 1) return found_sets(parts, json_out, described);
  std::string dir;
  if (find_model_set(models, &dir) != 0) return OMBRELT_SESSION_ERROR;
  FamilyDescription d;
  // The family is described only when asked for, so find_set does not fail on a folder whose
  // description would fail.
  if (described && describe_family(dir.c_str(), &d) != 0) return OMBRELT_SESSION_ERROR;
  HostText text;
  yyjson_mut_obj_add_strcpy(text.doc, text.root, "dir", dir.c_str());
  if (described) add_description(text.doc, text.root, d);
  return text.hand_over(json_out);
}

int list_sets(const char *models, char **json_out) {
  if (!json_out) {
    set_err("json_out is null");
    return OMBRELT_SESSION_ERROR;
  }
  HostText text;
  const std::string user = user_sets_dir();
  const std::string installed = default_sets_dir();
  // Without a HOME, user_dir is null and user_sets is empty.
  add_text_or_null(text.doc, text.root, "user_dir", user);
  yyjson_mut_obj_add_strcpy(text.doc, text.root, "installed_dir", installed.c_str());
  yyjson_mut_val *fetchable = yyjson_mut_obj_add_arr(text.doc, text.root, "fetchable");
  for (const std::string &name : fetchable_sets())
    yyjson_mut_arr_add_strcpy(text.doc, fetchable, name.c_str());
  // A null models is listed as the default set.
  add_chosen(text.doc, text.root, models ? models : "default");
  add_sets(text.doc, text.root, "user_sets", user);
  add_sets(text.doc, text.root, "installed_sets", installed);
  return text.hand_over(json_out);
}

}  // namespace

extern "C" int ombrelt_session_find_set(const char *models, char **json_out, char *error,
                                        size_t error_size) {
  // This is the same path as describe_set without the description: {"dir"} for one set, or each
  // set's dir and weight for several.
  return host_call(error, error_size, json_out, [&] { return found_set(models, json_out, false); });
}

extern "C" int ombrelt_session_describe_set(const char *models, char **json_out, char *error,
                                            size_t error_size) {
  return host_call(error, error_size, json_out, [&] { return found_set(models, json_out, true); });
}

extern "C" int ombrelt_session_list_sets(const char *models, char **json_out, char *error,
                                         size_t error_size) {
  return host_call(error, error_size, json_out, [&] { return list_sets(models, json_out); });
}

// std::free releases texts handed out by these calls, so each must come from an allocation that
// free accepts.
extern "C" void ombrelt_session_free_text(char *text) { std::free(text); }
