// Whether the set can do the modes asked for, told before any model loads.
#include <algorithm>

#include "cli.h"

std::string refused_mode(const std::string &dir, bool sum_to_mix, bool wiener, bool overlap) {
  if (!(sum_to_mix || wiener || overlap)) return "";
  char json[1024];
  if (ombrelt_session_models(dir.c_str(), json, sizeof json, nullptr, 0) != OMBRELT_SESSION_OK)
    return "";
  LibraryJson set(json);
  const std::string family = json_text(set.root(), "family");
  const std::vector<std::string> modes = json_texts(set.root(), "modes");
  auto can = [&modes](const char *mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
  };
  // Wiener is sum_to_mix refined: asked for both, the library names it.
  const char *missing = wiener && !can("wiener")           ? "wiener"
                        : sum_to_mix && !can("sum_to_mix") ? "sum_to_mix"
                        : overlap && !can("overlap")       ? "overlap"
                                                           : nullptr;
  // The words of the library's own refusal of a separation.
  return missing && !family.empty() ? family + " models do not support " + missing : "";
}
