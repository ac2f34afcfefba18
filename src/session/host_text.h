// The texts the session-free calls for hosts hand over (freed with
// ombrelt_session_free_text), and their common frame.
#pragma once

#include <cstddef>
#include <cstdio>

#include <new>

#include <yyjson.h>

#include "frame/frame.h"
#include "ombrelt_session.h"

// A JSON object being built; hand_over gives it to the caller.
struct HostText {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = doc ? yyjson_mut_obj(doc) : nullptr;
  HostText() {
    if (root) yyjson_mut_doc_set_root(doc, root);
  }
  ~HostText() { yyjson_mut_doc_free(doc); }
  HostText(const HostText &) = delete;
  HostText &operator=(const HostText &) = delete;
  // Points *json_out at the text (the caller's to free). Returns
  // OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with "oom".
  int hand_over(char **json_out) {
    // Paths are bytes, handed over as they are: a host names files by them.
    char *text = root ? yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr) : nullptr;
    if (!text) {
      set_err("oom");
      return OMBRELT_SESSION_ERROR;
    }
    *json_out = text;
    return OMBRELT_SESSION_OK;
  }
};

// Runs body with its messages going to the caller's error buffer (error
// may be NULL, then error_size is ignored), *json_out NULL until body sets it.
template <typename Body>
int host_call(char *error, size_t error_size, char **json_out, Body body) {
  if (error && error_size > 0) error[0] = '\0';
  if (json_out) *json_out = nullptr;
  char message[ERR_SIZE] = "";
  ErrorTarget target(message);
  // No exception may cross the C interface: the strings of the lookup
  // allocate.
  int rc = OMBRELT_SESSION_ERROR;
  try {
    rc = body();
  } catch (const std::bad_alloc &) {
    set_err("oom");
  }
  if (rc != OMBRELT_SESSION_OK && error && error_size > 0)
    std::snprintf(error, error_size, "%s", message);
  return rc;
}
