// The routes of `ombrelt serve`. Ids, set names and stem names from a URL
// are looked up among the queue's and the list's own values; files are only
// ever opened by the paths the server made.
#include "serve_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>

#include "access.h"
#include "input_clash.h"
#include "library_json.h"
#include "ombrelt_session.h"
#include "page_assets.h"
#include "serve_json.h"
#include "serve_options.h"
#include "served_sets.h"
#include "upload_file.h"
#include "upload_names.h"
#include "zip_stream.h"

namespace {

using httplib::Request;
using httplib::Response;

// Downloads go out in pieces of this size, never a whole file in memory.
constexpr std::size_t PIECE = 64 * 1024;

void send_json(Response &res, int status, const std::string &json) {
  res.status = status;
  res.set_content(json, "application/json");
}

void send_error(Response &res, int status, const std::string &message) {
  send_json(res, status, error_json(message));
}

// The message of an answer that httplib gave without a body.
std::string status_message(int status, const std::string &path) {
  switch (status) {
    case 404: return "no such address: " + path;
    case 413: return "the request is larger than the server takes";
    case 400: return "bad request";
    default: return "HTTP status " + std::to_string(status);
  }
}

// A refusal of the access check: plain text, for a person reading it.
void refuse(Response &res, const std::string &text) {
  res.status = 403;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Whether the request carries the token. A token in the query must be the
// right one (it becomes the cookie); else the cookie or the header.
bool has_token(const Request &req, const ServeContext &context) {
  if (req.has_param("token")) return tokens_equal(req.get_param_value("token"), context.token);
  const std::string cookie =
      cookie_value(req.get_header_value("Cookie"), token_cookie_name(context.port));
  return tokens_equal(cookie, context.token) ||
         tokens_equal(req.get_header_value("X-Ombrelt-Token"), context.token);
}

httplib::Server::HandlerResponse check_access(const Request &req, Response &res,
                                              const ServeContext &context) {
  using Handled = httplib::Server::HandlerResponse;
  if (!host_allowed(req.get_header_value("Host"), context.port)) {
    refuse(res, "unknown host");
    return Handled::Handled;
  }
  if (!has_token(req, context)) {
    refuse(res, "no access: open the address with the token that 'ombrelt serve' printed");
    return Handled::Handled;
  }
  // The address printed: the token moves into a cookie and out of the
  // address bar (and the browser's history of it).
  if (req.path == "/" && req.has_param("token")) {
    res.status = 303;
    res.set_header("Location", "/");
    res.set_header("Set-Cookie", token_cookie_name(context.port) + "=" + context.token +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    return Handled::Handled;
  }
  return Handled::Unhandled;
}

void add_safety_headers(Response &res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
                 "connect-src 'self'; style-src 'self'; script-src 'self'");
}

// The song of the id in the URL, or a 404 answer.
std::optional<SongStatus> find_song(const Request &req, Response &res, const ServeContext &context) {
  const std::string text = req.matches[1];
  int id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  std::optional<SongStatus> song;
  if (error == std::errc() && end == text.data() + text.size()) song = context.queue->find(id);
  if (!song) send_error(res, 404, "no song " + text);
  return song;
}

// Serves the file at `path` (one of the server's own) in pieces.
void send_file(Response &res, const std::string &path, const char *content_type,
               const ServeContext &context) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    send_error(res, 500, "cannot read the file");
    return;
  }
  auto file = std::shared_ptr<int>(new int(fd), [](int *f) {
    ::close(*f);
    delete f;
  });
  res.set_content_provider(
      static_cast<std::size_t>(st.st_size), content_type,
      [file, &context](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        if (context.stopping) return false;
        char buffer[PIECE];
        const ssize_t n = ::pread(*file, buffer, std::min(length, PIECE), static_cast<off_t>(offset));
        return n > 0 && sink.write(buffer, static_cast<std::size_t>(n));
      });
}

void send_zip(Response &res, const SongStatus &song, const ServeContext &context) {
  std::vector<ZipEntry> entries;
  for (const SongOutput &output : song.outputs)
    entries.push_back({stem_file_name(output), output.path});
  auto zip = std::make_shared<ZipStream>();
  std::string error;
  if (!zip->open(std::move(entries), error)) {
    send_error(res, 500, error);
    return;
  }
  res.set_header("Content-Disposition", attachment_header(song.request.base_name + "_stems.zip"));
  res.set_content_provider(
      static_cast<std::size_t>(zip->size()), "application/zip",
      [zip, &context](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        if (context.stopping) return false;
        std::vector<char> buffer(std::min(length, PIECE));
        std::size_t copied = 0;
        std::string reason;
        return zip->read_at(offset, buffer.data(), buffer.size(), copied, reason) && copied > 0 &&
               sink.write(buffer.data(), copied);
      });
}

// Reads what is left of a refused upload's body, so that the answer reaches
// a client still sending it.
void drain(const httplib::ContentReader &reader) {
  reader([](const char *, std::size_t) { return true; });
}

// Why the set and stems asked for cannot be separated, or "": the set must
// be one the list offers, and the library judges the stems as a separation
// would, before any byte of the file is stored.
std::string refused_request(const std::vector<ServedSet> &sets, const std::string &set_name,
                            const std::string &stems, const std::string &base_name,
                            const ServeContext &context) {
  if (!find_served_set(sets, set_name)) {
    std::vector<std::string> names;
    for (const ServedSet &set : sets) names.push_back("'" + set.name + "'");
    return "unknown model set '" + set_name + "'; the sets here are " + choice_list(names);
  }
  ombrelt_separate_options options{};
  const std::string out_dir = context.folder->songs() + "/0";
  options.out_dir = out_dir.c_str();
  options.base_name = base_name.c_str();
  PlannedSeparation plan;
  std::string error;
  return plan_separation(context.folder->uploads() + "/0", set_name, stems, options, plan, &error)
             ? ""
             : error;
}

void receive_song(const Request &req, Response &res, const httplib::ContentReader &reader,
                  ServeContext &context) {
  SongRequest song;
  song.name = req.get_param_value("name");
  song.set = req.get_param_value("set");
  song.stems = req.get_param_value("stems");
  // The library takes C strings: a NUL would cut what it judges short of
  // what the song shows.
  for (const auto &[field, value] : {std::pair{"name", &song.name}, std::pair{"set", &song.set},
                                     std::pair{"stems", &song.stems}})
    if (value->find('\0') != std::string::npos) {
      drain(reader);
      return send_error(res, 400, std::string("a NUL byte in ") + field);
    }
  song.base_name = download_base_name(song.name);
  if (song.name.empty()) song.name = song.base_name;
  // No set named: the one the list offers first.
  const std::vector<ServedSet> sets = served_sets(context.models);
  if (song.set.empty() && !sets.empty()) song.set = sets.front().name;
  const std::string refused =
      refused_request(sets, song.set, song.stems, song.base_name, context);
  if (!refused.empty()) {
    drain(reader);
    send_error(res, 400, refused);
    return;
  }
  const std::string too_large = "the file is larger than the upload limit of " +
                                size_text(context.max_upload) + " (ombrelt serve --max-upload)";
  // A stated length over the limit is refused before anything is stored;
  // the limit is counted again as the body arrives, for chunked bodies.
  if (req.has_header("Content-Length") &&
      req.get_header_value<uint64_t>("Content-Length") > context.max_upload) {
    drain(reader);
    send_error(res, 413, too_large);
    return;
  }
  song.input_path = context.folder->uploads() + "/" + std::to_string(++context.uploads) +
                    upload_extension(song.name);
  UploadFile file(song.input_path, context.max_upload);
  std::string error;
  if (!file.open(error)) {
    drain(reader);
    send_error(res, 500, error);
    return;
  }
  const bool whole = reader([&](const char *data, std::size_t size) {
    if (file.over_limit()) return true;  // read to its end, so that the 413 reaches the client
    if (file.write(data, size, error)) return true;
    if (file.over_limit()) file.discard();
    return file.over_limit();
  });
  if (file.over_limit()) return send_error(res, 413, too_large);
  if (!error.empty()) return send_error(res, 500, error);
  if (!whole) return send_error(res, 400, "the upload did not arrive whole");
  if (!file.keep(error)) return send_error(res, 500, error);
  const int id = context.queue->submit(song);
  send_json(res, 201, song_json(context.queue->find(id).value()));
}

}  // namespace

void install_routes(httplib::Server &server, ServeContext &context) {
  server.set_pre_routing_handler(
      [&context](const Request &req, Response &res) { return check_access(req, res, context); });
  server.set_post_routing_handler([](const Request &, Response &res) { add_safety_headers(res); });
  // Answers without a body of their own (an unknown path, a body httplib
  // refused) still answer in JSON.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request &req,
                                                                   Response &res) {
    using Handled = httplib::Server::HandlerResponse;
    if (!res.body.empty() || res.content_provider_) return Handled::Unhandled;
    send_error(res, res.status, status_message(res.status, req.path));
    return Handled::Handled;
  }));
  if (context.verbose)
    server.set_logger([](const Request &req, const Response &res) {
      // The path without its query, which may hold the token.
      std::fprintf(stderr, "ombrelt serve: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                   res.status);
    });

  server.Get(R"(/|/page\.css|/page\.js)", [](const Request &req, Response &res) {
    const PageAsset *asset = find_page_asset(req.path);
    res.set_content(reinterpret_cast<const char *>(asset->data), asset->size,
                    asset->content_type);
  });
  server.Get("/api/sets", [&context](const Request &, Response &res) {
    const std::vector<ServedSet> sets = served_sets(context.models);
    const std::string chosen = sets.empty() ? context.models : sets.front().name;
    send_json(res, 200, sets_json(sets, chosen, context.max_upload, context.jobs));
  });
  server.Get("/api/songs", [&context](const Request &, Response &res) {
    send_json(res, 200, songs_json(context.queue->list()));
  });
  server.Post("/api/songs",
              [&context](const Request &req, Response &res, const httplib::ContentReader &reader) {
                receive_song(req, res, reader, context);
              });
  server.Get(R"(/api/songs/(\d+))", [&context](const Request &req, Response &res) {
    if (auto song = find_song(req, res, context)) send_json(res, 200, song_json(*song));
  });
  server.Post(R"(/api/songs/(\d+)/cancel)", [&context](const Request &req, Response &res) {
    auto song = find_song(req, res, context);
    if (!song) return;
    if (!context.queue->cancel(song->id))
      return send_error(res, 409, "song " + std::to_string(song->id) + " has already ended");
    send_json(res, 200, song_json(context.queue->find(song->id).value()));
  });
  server.Get(R"(/api/songs/(\d+)/stems/([^/]+))", [&context](const Request &req, Response &res) {
    auto song = find_song(req, res, context);
    if (!song) return;
    const std::string name = req.matches[2];
    for (const SongOutput &output : song->outputs)
      if (song->state == SongState::DONE && output.name == name) {
        res.set_header("Content-Disposition",
                       attachment_header(stem_file_name(output)));
        return send_file(res, output.path, "audio/wav", context);
      }
    send_error(res, 404, "no stem '" + name + "' of song " + std::to_string(song->id));
  });
  server.Get(R"(/api/songs/(\d+)/original)", [&context](const Request &req, Response &res) {
    if (auto song = find_song(req, res, context))
      send_file(res, song->request.input_path, "application/octet-stream", context);
  });
  server.Get(R"(/api/songs/(\d+)/all\.zip)", [&context](const Request &req, Response &res) {
    auto song = find_song(req, res, context);
    if (!song) return;
    if (song->state != SongState::DONE)
      return send_error(res, 404, "song " + std::to_string(song->id) + " is not done");
    send_zip(res, *song, context);
  });
}
