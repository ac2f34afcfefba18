// What a folder holds of a model set, told without loading anything.
#pragma once

#include <string>
#include <vector>

#include "families/factory.h"

// A set for all its stems; one for some of them (a umx folder with only
// some of the stem models serves those stems); none but an unfinished
// download of scripts/get-models.sh (its .download folder); nothing of a
// set.
enum class SetState { COMPLETE, PARTIAL, INCOMPLETE, NONE };

// The state of the folder dir; *description (when not null) filled for a
// complete or partial set. Leaves the message of the thread as it was.
SetState set_state(const std::string &dir, FamilyDescription *description = nullptr);
// "complete", "partial", "incomplete" or "none".
const char *set_state_name(SetState state);
// The stems a description holds, in their order.
std::vector<std::string> described_stems(const FamilyDescription &description);

// "incomplete: run scripts/get-models.sh NAME again" for a set that script
// gets, else "incomplete: it holds no model yet, only an unfinished
// download": such a folder is where the script puts the set NAME, and one
// of a name it does not get was not its download.
std::string incomplete_text(const std::string &name);

// One set found in a folder of sets.
struct FoundSet {
  std::string name;
  std::string dir;
  SetState state = SetState::NONE;
  FamilyDescription description{};  // of a complete or partial set
  // As lists show it: "NAME", "NAME (htdemucs)" for a set whose folder names
  // its family in a manifest.json, "NAME (only vocals, drums)" for a partial
  // one, "NAME (<incomplete_text>)" for an unfinished download.
  std::string label;
};

// The sets in folder (its subfolders that hold one, hidden ones aside),
// sorted by name.
std::vector<FoundSet> sets_in(const std::string &folder);
