// Judging a folder of models, and listing the sets in a folder of sets.
#include "session/set_state.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "frame/frame.h"
#include "session/set_places.h"
#include "stems.h"

namespace fs = std::filesystem;

namespace {

// folder picks a directory test, otherwise a regular-file test. An error while checking counts as
// absent.
bool holds(const std::string &dir, const char *name, bool folder) {
  std::error_code ec;
  const fs::path path = fs::path(dir) / name;
  return folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
}

std::string label_of(const FoundSet &set) {
  switch (set.state) {
    case SetState::COMPLETE:
      // A folder of models alone, the form of the sets from before sets
      // named their family, goes by its name alone.
      return holds(set.dir, "manifest.json", false)
                 ? set.name + " (" + set.description.family + ")"
                 : set.name;
    case SetState::PARTIAL: {
      std::string only;
      // The stems held are listed in layout order, e.g. "umx (only vocals, drums)".
      for (const std::string &stem : described_stems(set.description))
        only += (only.empty() ? "" : ", ") + stem;
      return set.name + " (only " + only + ")";
    }
    case SetState::INCOMPLETE:
      return set.name + " (" + incomplete_text(set.name) + ")";
    case SetState::NONE:
      break;
  }
  // NONE has no label of its own, and sets_in drops such folders before labelling.
  return set.name;
}

}  // namespace

SetState set_state(const std::string &dir, FamilyDescription *description) {
  FamilyDescription d;
  {
    // The reason a folder holds no set is not this call's message.
    char ignored[ERR_SIZE];
    ErrorTarget target(ignored);
    // Clearing stems on failure leaves described_stems empty, so a folder that describe_family
    // rejects is judged only by its .download folder.
    if (describe_family(dir.c_str(), &d) != 0) d.stems = 0;
  }
  // For INCOMPLETE or NONE the caller still gets d, with no stems held.
  if (description) *description = d;
  const std::size_t held = described_stems(d).size();
  // Complete means every stem of the layout is held. With count 4 and stems 0b1001, two are held,
  // so the set is PARTIAL.
  if (held > 0 && held == (std::size_t)d.layout.count) return SetState::COMPLETE;
  if (held > 0) return SetState::PARTIAL;
  // scripts/get-models.sh downloads into this folder and removes it once
  // the set is complete.
  return holds(dir, ".download", true) ? SetState::INCOMPLETE : SetState::NONE;
}

const char *set_state_name(SetState state) {
  switch (state) {
    case SetState::COMPLETE: return "complete";
    case SetState::PARTIAL: return "partial";
    case SetState::INCOMPLETE: return "incomplete";
    case SetState::NONE: break;
  }
  return "none";
}

std::vector<std::string> described_stems(const FamilyDescription &description) {
  std::vector<std::string> stems;
  const StemLayout &layout = description.layout;
  for (int s = 0; s < layout.count; s++)
    if (description.stems & (1u << s)) stems.push_back(layout.names[s]);
  return stems;
}

std::string incomplete_text(const std::string &name) {
  if (!is_fetchable_set(name))
    return "incomplete: it holds no model yet, only an unfinished download";
  return "incomplete: run scripts/get-models.sh " + name + " again";
}

std::vector<FoundSet> sets_in(const std::string &folder) {
  std::vector<FoundSet> sets;
  std::error_code ec;
  // A folder that cannot be opened, or one that does not exist, yields an empty list. An error
  // while iterating ends the listing with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Each entry gets its own error code, so an entry whose type cannot be read is skipped without
    // ending the loop.
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    FoundSet set;
    set.name = it->path().filename().string();
    // Names starting with a dot are skipped.
    if (set.name.empty() || set.name[0] == '.') continue;
    set.dir = it->path().string();
    set.state = set_state(set.dir, &set.description);
    if (set.state == SetState::NONE) continue;
    set.label = label_of(set);
    sets.push_back(std::move(set));
  }
  // The sort key is the label, which begins with the name.
  std::sort(sets.begin(), sets.end(),
            [](const FoundSet &a, const FoundSet &b) { return a.label < b.label; });
  return sets;
}
