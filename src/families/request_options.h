// The options a separation may ask of a family beyond plain stems. Each
// belongs to the families that name it in their FamilyEntry (its
// `options`); ModelFamily::refuse_mode refuses it for the others, before the
// input is read, with "<family> models do not support <name>". The names
// are those of the public surfaces (ombrelt_separate_options' members,
// ombrelt_session_set_overlap), and ombrelt_session_models lists a set's
// as its "modes".
#pragma once

#include <cstring>

// The valued option: how many segments cover each sample of the track, 1
// to MAX_OVERLAP; 0 asks for the family's own default. A family that
// declares it takes every value of that range.
inline constexpr const char *OVERLAP_OPTION = "overlap";
inline constexpr int MAX_OVERLAP = 4;

struct RequestOptions {
  // The switches asked for, by name (static strings), in the order asked:
  // a refinement after what it refines, so that of two refused the
  // refinement is named.
  static constexpr int MAX_SWITCHES = 4;
  const char *switches[MAX_SWITCHES] = {};
  int n_switches = 0;
  int overlap = 0;  // 0, or 1 to MAX_OVERLAP

  // Asks for switch `name` (a static string); once is enough.
  void ask(const char *name) {
    if (!has(name) && n_switches < MAX_SWITCHES) switches[n_switches++] = name;
  }
  bool has(const char *name) const {
    for (int i = 0; i < n_switches; i++)
      if (std::strcmp(switches[i], name) == 0) return true;
    return false;
  }
};

// Whether `name` is among `declared`, a list ending with a null.
inline bool declares_option(const char *const *declared, const char *name) {
  for (; declared && *declared; declared++)
    if (std::strcmp(*declared, name) == 0) return true;
  return false;
}
