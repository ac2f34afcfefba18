// What a session owns: its models (a family), its message and its result
// text, and the flag that cancels its running separation.
#pragma once

#include <atomic>
#include <memory>

#include "engine/engine.h"
#include "families/family.h"
#include "frame/frame.h"
#include "ombrelt_session.h"

struct ombrelt_session {
  std::unique_ptr<ModelFamily> family;  // null for a session without models
  char err[ERR_SIZE] = "";
  char *json = nullptr;         // the last result text, from write_json
  std::atomic<bool> cancel{false};
  int overlap = 0;  // of the later separations: 0 (the family's default) to MAX_OVERLAP
  // The outputs of the later separations set by name (bits over the
  // family's stems()), or 0: by ombrelt_separate_options.outputs.
  uint32_t named_outputs = 0;
};

// Every call on a session starts with one of these: from then on the call's
// messages go to the session, and the previous message is gone.
struct SessionCall {
  explicit SessionCall(ombrelt_session *session) : target(session->err) { clear_err(); }
  ErrorTarget target;
};

// Makes doc (freed here) the session's result text, its bytes that are not
// UTF-8 replaced (see replace_invalid_utf8), and points *json_out at it.
// Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with "json build
// failed".
int keep_result(ombrelt_session *session, yyjson_mut_doc *doc, const char **json_out);
