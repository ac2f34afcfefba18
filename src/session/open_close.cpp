// Opening and closing sessions, their messages, and cancellation.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ombrelt_version.h"
#include "session/models_handle.h"
#include "session/session.h"
#include "session/utf8_text.h"

// ombrelt_session_cancel only stores to this atomic, and a lock-free atomic needs no lock inside a
// signal handler.
static_assert(std::atomic<bool>::is_always_lock_free,
              "ombrelt_session_cancel must be async-signal-safe");

namespace {

// Both a failed open and ombrelt_session_close end here. The session's models reference is
// dropped, which frees the models if it was the last one.
void release(ombrelt_session *session) {
  models_drop(session->models);
  std::free(session->json);
  delete session;
}

}  // namespace

void copy_message(char *buffer, size_t size, const char *message) {
  // snprintf with "%s" cuts the message to size - 1 bytes and always terminates it.
  if (buffer && size > 0) std::snprintf(buffer, size, "%s", message);
}

const ModelFamily *session_family(const ombrelt_session *session) {
  return models_family(session->models);
}

const StemLayout *session_layout(const ombrelt_session *session) {
  return session->models ? &session->models->layout : nullptr;
}

extern "C" const char *ombrelt_session_version(void) { return OMBRELT_VERSION_STRING; }

extern "C" ombrelt_session *ombrelt_session_open(const ombrelt_session_options *options,
                                                 char *error, size_t error_size) {
  copy_message(error, error_size, "");
  // Null options are read as value-initialized defaults.
  const ombrelt_session_options none{};
  const ombrelt_session_options &o = options ? *options : none;
  ombrelt_session *session = new (std::nothrow) ombrelt_session;
  if (!session) {
    copy_message(error, error_size, "oom");
    return nullptr;
  }
  // From here on, the messages of check_model_threads and models_load land in session->err, which
  // is what gets copied out on failure.
  SessionCall call(session);
  // A session opened so holds the only reference to models of its own.
  if (check_model_threads(o.threads) != 0 ||
      (o.model_dir && *o.model_dir && !(session->models = models_load(o.model_dir, o.threads)))) {
    copy_message(error, error_size, session->err);
    release(session);
    return nullptr;
  }
  return session;
}

extern "C" ombrelt_session *ombrelt_session_open_on(ombrelt_models *models, char *error,
                                                    size_t error_size) {
  copy_message(error, error_size, "");
  if (!models) {
    copy_message(error, error_size, "models is null");
    return nullptr;
  }
  ombrelt_session *session = new (std::nothrow) ombrelt_session;
  if (!session) {
    copy_message(error, error_size, "oom");
    return nullptr;
  }
  // The new session's reference is counted here and dropped again by release when the session
  // closes.
  models_retain(models);
  session->models = models;
  return session;
}

extern "C" void ombrelt_session_close(ombrelt_session *session) {
  if (session) release(session);
}

extern "C" const char *ombrelt_session_last_error(const ombrelt_session *session) {
  return session ? session->err : "session is null";
}

extern "C" void ombrelt_session_cancel(ombrelt_session *session) {
  // Each separation clears this flag when it starts, so a cancel made between separations is
  // forgotten.
  if (session) session->cancel.store(true, std::memory_order_relaxed);
}

int keep_result(ombrelt_session *session, yyjson_mut_doc *doc, const char **json_out) {
  // A path that is not UTF-8 would fail the whole text, after the files it
  // names were written.
  replace_invalid_utf8(doc);
  char *text = write_json(doc);
  // On failure the previous text stays the session's and *json_out is left as it was.
  if (!text) return OMBRELT_SESSION_ERROR;
  // Once a new result is kept, a pointer to the previous result text is no longer valid.
  std::free(session->json);
  session->json = text;
  *json_out = text;
  return OMBRELT_SESSION_OK;
}
