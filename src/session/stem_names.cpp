/*
 * Turns the outputs a host names into a mask for one session's layout, where output o is bit 1 <<
 * o. A comma-separated list goes through outputs_named, OMBRELT_OUTPUT_* bits go through
 * outputs_of_bits, and classic_output maps a layout's output back to its index in the fixed Output
 * enum. ombrelt_session_set_stems needs a session that has a layout, parses against that layout,
 * and stores the mask only when parsing succeeds. Errors go through set_err and list the outputs
 * the set does have.
 */
#include "session/stem_names.h"

#include <cstring>
#include <string>

#include "frame/frame.h"
#include "ombrelt_session.h"
#include "session/session.h"
#include "stems.h"

namespace {

// "a, b, c or d": the outputs of the set, in order.
std::string output_list(const StemLayout &layout) {
  std::string list;
  const int n = layout.outputs();
  for (int o = 0; o < n; o++) {
    // The separator goes before every output but the first, " or " before the last: vocals, other,
    // bass, drums, instrumental reads "vocals, other, bass, drums or instrumental".
    if (o > 0) list += o + 1 == n ? " or " : ", ";
    list += layout.output_name(o);
  }
  return list;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int outputs_named(const StemLayout &layout, const char *list, uint32_t *outputs) {
  uint32_t named = 0;
  // The list is split at each comma, and each piece is trimmed of spaces and tabs on both ends;
  // the loop ends after the piece that reaches the NUL.
  for (const char *at = list;;) {
    const char *end = std::strchr(at, ',');
    if (!end) end = at + std::strlen(at);
    const char *first = at, *last = end;
    while (first < last && is_space(*first)) first++;
    while (last > first && is_space(last[-1])) last--;
    const std::string name(first, last);
    const int o = layout.find(name.c_str());
    // An empty piece, as in "vocals,,drums" or a trailing comma, matches no output and fails as
    // unknown stem ''. With the classic layout, "drums, instrumental" gives bits 3 and 4, 0b11000.
    if (name == "all") {
      named |= layout.all_outputs();
    } else if (o < 0) {
      set_err("unknown stem '%s'; the set has %s", name.c_str(), output_list(layout).c_str());
      return -1;
    } else {
      named |= 1u << o;
    }
    if (!*end) break;
    at = end + 1;
  }
  *outputs = named;
  return 0;
}

int outputs_of_bits(const StemLayout &layout, unsigned bits, uint32_t *outputs) {
  uint32_t named = 0;
  for (int k = 0; k < N_OUTPUTS; k++) {
    if (!(bits & (1u << k))) continue;
    // Looking up by name maps classic bit k onto this layout's own order: OUT_DRUMS (bit 3) on a
    // layout of drums, bass, other, vocals finds output 0 and sets bit 0.
    const int o = layout.find(OUTPUT_NAMES[k]);
    if (o < 0) {
      set_err("the set has no stem '%s'", OUTPUT_NAMES[k]);
      return -1;
    }
    named |= 1u << o;
  }
  *outputs = named;
  return 0;
}

int classic_output(const StemLayout &layout, int o) {
  for (int k = 0; k < N_OUTPUTS; k++)
    if (std::strcmp(layout.output_name(o), OUTPUT_NAMES[k]) == 0) return k;
  return -1;
}

extern "C" int ombrelt_session_set_stems(ombrelt_session *session, const char *stems) {
  if (!session) return OMBRELT_SESSION_ERROR;
  SessionCall call(session);
  // With no layout there is nothing to resolve names against.
  if (!session_layout(session)) {
    set_err("session has no models");
    return OMBRELT_SESSION_ERROR;
  }
  uint32_t outputs = 0;
  // A null or empty list skips parsing and stores 0.
  if (stems && *stems && outputs_named(*session_layout(session), stems, &outputs) != 0)
    return OMBRELT_SESSION_ERROR;
  session->named_outputs = outputs;
  return OMBRELT_SESSION_OK;
}
