// The HTTP side of `ombrelt serve`: the access check on every request, the
// page, and the API on the song queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <httplib.h>

#include "private_folder.h"
#include "song_queue.h"

struct ServeContext {
  std::string models;  // the set chosen first: -m, $OMBRELT_MODELS or "default"
  std::string token;
  int port = 0;
  uint64_t max_upload = 0;
  int jobs = 1;
  bool verbose = false;  // a line on stderr for each request
  const PrivateFolder *folder = nullptr;
  SongQueue *queue = nullptr;
  std::atomic<bool> stopping{false};     // downloads give up once it is set
  std::atomic<uint64_t> uploads{0};      // numbers the stored uploads
};

// Installs the handlers on `server`; context must outlive it.
void install_routes(httplib::Server &server, ServeContext &context);
