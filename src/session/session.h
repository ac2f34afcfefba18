// What a session owns: a reference to its models (see models_handle.h), its
// message and its result text, and the flag that cancels its running
// separation.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "families/family.h"
#include "frame/frame.h"
#include "ombrelt_session.h"

struct ombrelt_session {
  ombrelt_models *models = nullptr;  // a reference; null for a session without models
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

// The family the session separates with (of several sets, the first);
// null without models.
const ModelFamily *session_family(const ombrelt_session *session);
// The outputs of the session's models (of several sets, all of theirs
// together), which its requests' bits index; null without models.
const StemLayout *session_layout(const ombrelt_session *session);

// Writes message into a caller's buffer of size bytes (NUL-terminated, cut
// to fit); nothing when buffer is null or size 0.
void copy_message(char *buffer, size_t size, const char *message);

// Makes doc (freed here) the session's result text, its bytes that are not
// UTF-8 replaced (see replace_invalid_utf8), and points *json_out at it.
// Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with "json build
// failed".
int keep_result(ombrelt_session *session, yyjson_mut_doc *doc, const char **json_out);
