// The library's rules for hosts: a set found by folder, "default" or name,
// the sets listed, and the files a separation would write, all told without
// loading anything.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yyjson.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ombrelt_session.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::models;

// A text the library handed over, read.
struct Answer {
  // Stays at the error status until ask stores what the call returned.
  int status = OMBRELT_SESSION_ERROR;
  std::string error;
  yyjson_doc *doc = nullptr;
  // Answer owns the parsed document and frees it with itself.
  ~Answer() { yyjson_doc_free(doc); }
  yyjson_val *root() const { return yyjson_doc_get_root(doc); }
  std::string text(const char *key, yyjson_val *in = nullptr) const {
    yyjson_val *v = yyjson_obj_get(in ? in : root(), key);
    // A JSON null reads as "null", and a missing key or a non-string value reads as "", so the
    // tables can write null fields as "null".
    return yyjson_is_str(v) ? yyjson_get_str(v) : (yyjson_is_null(v) ? "null" : "");
  }
};

template <typename Call>
void ask(Answer &answer, Call call) {
  char *json = nullptr;
  // The buffer starts as "unset", so a test can tell whether the library wrote into it; the
  // success cases expect it to be cleared to "".
  char error[2048] = "unset";
  answer.status = call(&json, error, sizeof error);
  answer.error = error;
  // Only a returned text is parsed; when none comes back, or it does not parse, doc stays null.
  if (json) answer.doc = yyjson_read(json, std::strlen(json), 0);
  // The text is handed back to the library right after parsing; yyjson_read without the in-situ
  // flag copies its input, so doc does not point into it.
  ombrelt_session_free_text(json);
}

// The environment a lookup reads (the current folder, XDG_DATA_HOME, HOME,
// OMBRELT_MODEL_SETS), set for one test and given back after it.
class SetPlaces : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is named per process id, and remove_all clears anything left there by an earlier
    // run.
    root_ = fs::path(testing::TempDir()) / ("ombrelt-sets-" + std::to_string(getpid()));
    fs::remove_all(root_);
    // This matches the XDG_DATA_HOME that is set below, so it is the user folder the lookup
    // searches.
    user_ = root_ / "data/tavrin-ombrelt/models";
    fs::create_directories(user_);
    // mine and half are copies of whole test sets; umxhq and stopped below hold only a .download
    // folder.
    fs::copy(models("identity"), user_ / "mine");
    fs::copy(models("missing_bass"), user_ / "half");
    fs::create_directories(user_ / "umxhq/.download");    // a download that stopped
    fs::create_directories(user_ / "stopped/.download");  // of a set not fetched by name
    fs::create_directories(root_ / "cwd/here");
    // The table names umxhq and umxl, which is why their messages offer scripts/get-models.sh by
    // name while those for stopped and nosuch do not.
    std::ofstream(root_ / "table.tsv") << "# sets\numxhq\tumx\numxl\tumx\n";
    previous_ = fs::current_path();
    // The current folder is saved before moving into cwd, so that "here" is found as a relative
    // folder there.
    fs::current_path(root_ / "cwd");
    keep("XDG_DATA_HOME", (root_ / "data").c_str());
    // HOME points at a path that does not exist, so no sets outside root_ can turn up.
    keep("HOME", "/nonexistent-home");
    keep("OMBRELT_MODEL_SETS", (root_ / "table.tsv").c_str());
  }
  void TearDown() override {
    // The old current folder comes back before root_ is removed, so the folder being deleted is
    // not the current one.
    fs::current_path(previous_);
    for (const auto &[name, value] : kept_)
      value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }
  void keep(const char *name, const char *value) {
    const char *old = std::getenv(name);
    kept_.emplace_back(name, old ? old : "");
    // A null value unsets the variable, which the test without a home uses for HOME.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // The build tree's default set: <build>/models, beside its test sets.
  static std::string default_dir() {
    // Two parent_path steps go from the identity set up past the test sets' folder to the build
    // tree.
    return (fs::path(models("identity")).parent_path().parent_path() / "models").string();
  }

  fs::path root_, user_, previous_;
  std::vector<std::pair<std::string, std::string>> kept_;
};

TEST_F(SetPlaces, FindsAFolderTheDefaultSetOrASetByName) {
  const std::string user = user_.string(), fallback = default_dir();
  const std::string unfinished = "it holds no model yet, only an unfinished download";
  // The user sets are listed by name with their state, and a complete set gets no note.
  const std::string sets =
      "half (only vocals, other, drums), mine, stopped (incomplete: " + unfinished +
      "), umxhq (incomplete: run scripts/get-models.sh umxhq again)";
  // given | the folder found, or "" | the message when none is
  const struct {
    std::string given, dir, message;
  } cases[] = {
      {"mine", user + "/mine", ""},
      {"half", user + "/half", ""},  // some of the stems serve those stems
      {"default", fallback, ""},
      {"here", "here", ""},            // a folder here is a folder
      {"no/such", "no/such", ""},      // a slash makes a folder, judged when opened
      {"umxhq", "", "model set 'umxhq' in " + user + "/umxhq is incomplete: run "
                    "scripts/get-models.sh umxhq again"},
      {"stopped", "", "model set 'stopped' in " + user + "/stopped is incomplete: " + unfinished},
      {"umxl", "", "no model set 'umxl' in ./umxl, " + user + "/umxl or " + fallback +
                   "/umxl; the sets there are: " + sets +
                   "; get it with 'scripts/get-models.sh umxl' from the tavrin-ombrelt sources"},
      {"nosuch", "", "no model set 'nosuch' in ./nosuch, " + user + "/nosuch or " + fallback +
                     "/nosuch; the sets there are: " + sets +
                     "; scripts/get-models.sh from the tavrin-ombrelt sources gets umxhq or umxl"},
      {"", "", "models is empty: give \"default\", a set's name or a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    Answer found;
    ask(found, [&](char **json, char *error, size_t size) {
      return ombrelt_session_find_set(c.given.c_str(), json, error, size);
    });
    // An empty dir marks the cases where the lookup must fail: an error status, the exact message,
    // and no JSON at all.
    if (c.dir.empty()) {
      EXPECT_EQ(found.status, OMBRELT_SESSION_ERROR);
      EXPECT_EQ(found.error, c.message);
      EXPECT_EQ(found.doc, nullptr);
    } else {
      ASSERT_EQ(found.status, OMBRELT_SESSION_OK) << found.error;
      // "here" and "no/such" come back as given, not made absolute.
      EXPECT_EQ(found.text("dir"), c.dir);
      EXPECT_EQ(found.error, "");
    }
  }
}

// A models handle opens a set named as the lookup names it, with the
// lookup's messages when it finds none.
TEST_F(SetPlaces, ModelsOpenBySetNameOrDefault) {
  // given | the family of the set opened, or the start of the message
  const struct {
    const char *given;
    std::string family, message;
  } cases[] = {
      {"mine", "\"family\":\"umx\"", ""},
      {"default", "\"family\":\"umx\"", ""},
      {"umxhq", "", "model set 'umxhq' in " + user_.string() + "/umxhq is incomplete"},
      {"nosuch", "", "no model set 'nosuch' in ./nosuch, "},
      {"no/such", "", "model folder no/such does not exist"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    char error[2048] = "unset";
    // Null options open the set with the library's defaults.
    ombrelt_models *m = ombrelt_models_open(c.given, nullptr, error, sizeof error);
    if (c.message.empty()) {
      ASSERT_NE(m, nullptr) << error;
      EXPECT_NE(std::string(ombrelt_models_describe(m)).find(c.family), std::string::npos);
    } else {
      EXPECT_EQ(m, nullptr);
      // rfind at position 0 only checks that the message begins with the expected prefix.
      EXPECT_EQ(std::string(error).rfind(c.message, 0), 0u) << error;
    }
    ombrelt_models_release(m);
  }
}

TEST_F(SetPlaces, WithoutAHomeLooksBesideTheDefaultSetOnly) {
  // A relative XDG_DATA_HOME is ignored and HOME is unset, leaving no user folder, so the message
  // names only ./mine and the default set's folder.
  keep("XDG_DATA_HOME", "relative/ignored");
  keep("HOME", nullptr);
  Answer found;
  ask(found, [](char **json, char *error, size_t size) {
    return ombrelt_session_find_set("mine", json, error, size);
  });
  EXPECT_EQ(found.error, "no model set 'mine' in ./mine or " + default_dir() +
                             "/mine; there is no model set there yet; scripts/get-models.sh "
                             "from the tavrin-ombrelt sources gets umxhq or umxl");
  Answer list;
  ask(list, [](char **json, char *error, size_t size) {
    return ombrelt_session_list_sets("mine", json, error, size);
  });
  ASSERT_EQ(list.status, OMBRELT_SESSION_OK) << list.error;
  // With no user folder, user_dir is JSON null.
  EXPECT_EQ(list.text("user_dir"), "null");
}

TEST_F(SetPlaces, ListsTheSetsWithTheirStateAndTellsWhatANameFinds) {
  // models argument | its "dir" | "family" | "note"
  const struct {
    const char *given;
    std::string dir, family, note;
  } cases[] = {
      {"mine", user_.string() + "/mine", "umx", ""},
      {nullptr, default_dir(), "umx", ""},
      {"here", "here", "null", ""},
      {"umxhq", "null", "null", "incomplete: run scripts/get-models.sh umxhq again"},
      {"umxl", "null", "null", "no such set (scripts/get-models.sh umxl gets it)"},
      {"nosuch", "null", "null", "no such set"},
  };
  for (const auto &c : cases) {
    // SCOPED_TRACE cannot take a null pointer, so the case with no argument is traced as "NULL".
    SCOPED_TRACE(c.given ? c.given : "NULL");
    Answer list;
    ask(list, [&](char **json, char *error, size_t size) {
      return ombrelt_session_list_sets(c.given, json, error, size);
    });
    ASSERT_EQ(list.status, OMBRELT_SESSION_OK) << list.error;
    // The "models" object describes what the given argument finds; a null argument finds the
    // default set.
    yyjson_val *chosen = yyjson_obj_get(list.root(), "models");
    EXPECT_EQ(list.text("dir", chosen), c.dir);
    EXPECT_EQ(list.text("family", chosen), c.family);
    EXPECT_EQ(list.text("note", chosen), c.note);
  }
  Answer list;
  ask(list, [](char **json, char *error, size_t size) {
    return ombrelt_session_list_sets(nullptr, json, error, size);
  });
  EXPECT_EQ(list.text("user_dir"), user_.string());
  EXPECT_EQ(list.text("installed_dir"), default_dir());
  // name | state | family | stems
  const char *expected[][4] = {
      {"half", "partial", "umx", "vocals other drums"},
      {"mine", "complete", "umx", "vocals other bass drums"},
      {"stopped", "incomplete", "null", ""},
      {"umxhq", "incomplete", "null", ""},
  };
  // user_sets comes in name order: half with three stems is partial, and stopped and umxhq, with
  // only a download folder, are incomplete, have a null family and list no stems.
  yyjson_val *sets = yyjson_obj_get(list.root(), "user_sets");
  ASSERT_EQ(yyjson_arr_size(sets), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); i++) {
    yyjson_val *set = yyjson_arr_get(sets, i);
    EXPECT_EQ(list.text("name", set), expected[i][0]);
    EXPECT_EQ(list.text("state", set), expected[i][1]);
    EXPECT_EQ(list.text("family", set), expected[i][2]);
    std::string stems;
    std::size_t k, n;
    yyjson_val *stem;
    // The stem names are joined with single spaces so the whole list can be compared as one
    // string.
    yyjson_arr_foreach(yyjson_obj_get(set, "stems"), k, n, stem)
        stems += (stems.empty() ? "" : " ") + std::string(yyjson_get_str(stem));
    EXPECT_EQ(stems, expected[i][3]);
  }
}

TEST_F(SetPlaces, DescribesASetFoundByName) {
  Answer set;
  ask(set, [](char **json, char *error, size_t size) {
    return ombrelt_session_describe_set("half", json, error, size);
  });
  ASSERT_EQ(set.status, OMBRELT_SESSION_OK) << set.error;
  EXPECT_EQ(set.text("dir"), user_.string() + "/half");
  EXPECT_EQ(set.text("family"), "umx");
  // half, copied from the missing_bass set, has three stems.
  EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(set.root(), "stems")), 3u);
  Answer none;
  ask(none, [](char **json, char *error, size_t size) {
    return ombrelt_session_describe_set("here", json, error, size);
  });
  EXPECT_EQ(none.status, OMBRELT_SESSION_ERROR);
  // A folder that exists but holds no models is refused here, while find_set above accepts it.
  EXPECT_EQ(none.error.rfind("model folder here holds no stem model", 0), 0u) << none.error;
}

}  // namespace
