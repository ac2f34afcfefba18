// ombrelt serve: a page on this machine to drop songs on, follow their
// separation and listen to the stems.
#include <climits>
#include <cstdio>

#include <httplib.h>

#include "cli.h"
#include "serve/access.h"
#include "serve/private_folder.h"
#include "serve/serve_options.h"
#include "serve/serve_routes.h"
#include "serve/song_queue.h"
#include "serve/stop_signals.h"

// Printed as it stands for -h or --help, so keep it in step with the specs table below and with
// what run_serve returns.
static const char SERVE_HELP[] =
    "usage: ombrelt serve [options]\n"
    "\n"
    "Serves a page on this machine: drop a song on it, choose the model set\n"
    "and the stems, follow the separation, then listen to the stems together\n"
    "(solo, mute, volume per stem) and download them. Prints the address to\n"
    "open, with its access token; runs until Ctrl-C.\n"
    "\n"
    "options:\n"
    "      --port N         the port (default: a free one)\n"
    "      --listen ADDRESS the IP address to listen on (default 127.0.0.1, this\n"
    "                       machine only); any other than a loopback address\n"
    "                       lets other machines in (with the token): a warning\n"
    "                       says so\n"
    "  -j, --jobs N         songs separated at once (default 1); the others wait\n"
    "                       in turn\n"
    "      --threads N      threads of each set's models, 0 to 64 (default 0:\n"
    "                       the library's choice)\n"
    "      --max-upload SIZE  the largest file taken, in bytes or with K, M or G\n"
    "                       (KiB, MiB, GiB; default 1G)\n"
    "  -m, --models SET     the set the page offers first: a directory, a set's\n"
    "                       name or default (as 'ombrelt separate' takes it;\n"
    "                       default: $OMBRELT_MODELS, else default); every\n"
    "                       installed set is offered\n"
    "  -v, --verbose        show FFmpeg's own warnings, and a line per request\n"
    "  -h, --help           show this help\n"
    "\n"
    "Safe by default: this machine only, the token on every request, no other Host;\n"
    "uploads capped, kept in a private folder that goes when the server stops.\n"
    "\n"
    "Exit status: 0 when stopped by Ctrl-C or SIGTERM, 1 when the server cannot\n"
    "start, 2 for a usage error.\n";

// Checks every option before anything is made, then builds the token, private folder, song queue
// and HTTP server in that order, and blocks in listen_after_bind until a stop signal or a server
// error. Usage faults return EXIT_USAGE, start failures EXIT_SOME_FAILED, and a stop by signal
// EXIT_ALL_DONE.
int run_serve(int argc, char **argv, int first) {
  // Each entry gives the long name, the short letter (0 for none) and whether a value follows;
  // verbose is the only one without a value, so it is read by its presence.
  static const std::vector<OptionSpec> specs = {
      {"port", 0, true},       {"listen", 0, true},     {"jobs", 'j', true},
      {"threads", 0, true},    {"max-upload", 0, true}, {"models", 'm', true},
      {"verbose", 'v', false}};
  CommandLine cl;
  // cl.help and cl.json come back from the parser without an entry in specs.
  if (!parse_command_line("serve", specs, argc, argv, first, cl)) return EXIT_USAGE;
  if (cl.help) {
    std::fputs(SERVE_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  // Refused rather than ignored, so that a script asking for JSON learns it gets none.
  if (cl.json) return usage_error("serve", "serve answers in JSON over HTTP; it takes no --json");
  if (!cl.operands.empty())
    return usage_error("serve", "serve takes no file, not '" + cl.operands.front() + "'");
  ServeOptions options;
  // "0" skips parse_count, whose range starts at 1, and leaves options.port at its default; a port
  // of 0 is bound below as any free port. So --port 0 serves on a free port and --port 70000 is a
  // usage error.
  if (const std::string *text = cl.value("port"))
    if (*text != "0" && !parse_count("serve", "port", *text, 1, 65535, options.port))
      return EXIT_USAGE;
  // Host names are refused: only an IP literal is taken.
  if (const std::string *text = cl.value("listen")) {
    if (!is_ip_literal(*text))
      return usage_error("serve", "--listen takes an IP address such as 127.0.0.1 or ::1, not '" +
                                      *text + "'");
    options.listen = *text;
  }
  if (const std::string *text = cl.value("jobs"))
    if (!parse_count("serve", "jobs", *text, 1, INT_MAX, options.jobs)) return EXIT_USAGE;
  // The same "0" bypass as for the port: 0 is outside parse_count's 1 to 64 and stands for the
  // library's choice.
  if (const std::string *text = cl.value("threads"))
    if (*text != "0" && !parse_count("serve", "threads", *text, 1, 64, options.threads))
      return EXIT_USAGE;
  if (const std::string *text = cl.value("max-upload"))
    if (!parse_upload_size(*text, options.max_upload))
      return usage_error("serve", "--max-upload takes a size in bytes, or with K, M or G, not '" +
                                      *text + "'");
  // Present or not: verbose takes no value, so any non-null value means it was given.
  options.verbose = cl.value("verbose") != nullptr;
  // The set chosen first must be there: a server with nothing to run on
  // is no use.
  const ModelChoice models = choose_models(cl.value("models"));
  // Two distinct faults: a named set that is not installed gets its own message, and a directory
  // holding no set leaves dir empty.
  if (models.set_not_found() || models.dir.empty()) {
    if (models.set_not_found())
      print_set_not_found(models);
    else
      std::fprintf(stderr, "ombrelt: no model set in '%s'\n", models.given.c_str());
    return EXIT_USAGE;
  }
  set_media_log(options.verbose);

  // Before any thread starts, so that every thread keeps them blocked and
  // only the signal thread takes them.
  block_stop_signals();
  ServeContext context;
  // No --models and no environment value leaves given empty, so the page offers "default" first.
  context.models = models.given.empty() ? "default" : models.given;
  context.token = make_token();
  // An empty token would let every request in, so the server does not start without one.
  if (context.token.empty()) {
    std::fprintf(stderr, "ombrelt serve: the system gives no random bytes for a token\n");
    return EXIT_SOME_FAILED;
  }
  PrivateFolder folder;
  std::string error;
  if (!folder.make(error)) {
    std::fprintf(stderr, "ombrelt serve: %s\n", error.c_str());
    return EXIT_SOME_FAILED;
  }
  // The queue works in the private folder, so the folder must exist first.
  SongQueue queue(folder.songs(), options.jobs, options.threads);
  context.max_upload = options.max_upload;
  context.jobs = options.jobs;
  context.verbose = options.verbose;
  // Plain pointers to locals of this function; they stay valid because the server has stopped
  // before run_serve returns.
  context.folder = &folder;
  context.queue = &queue;

  httplib::Server server;
  // httplib then refuses any request body larger than --max-upload.
  server.set_payload_max_length(options.max_upload);
  // A browser keeps idle connections open; a short keep-alive lets a stop
  // end them soon.
  server.set_keep_alive_timeout(2);
  // bind_to_any_port returns the chosen port, or a negative value when it fails. bind_to_port only
  // reports success, so it maps to options.port or -1, and the single port <= 0 test covers both.
  const int port = options.port == 0 ? server.bind_to_any_port(options.listen)
                                     : (server.bind_to_port(options.listen, options.port)
                                            ? options.port
                                            : -1);
  if (port <= 0) {
    std::fprintf(stderr, "ombrelt serve: cannot listen on %s\n",
                 url_authority(options.listen, options.port).c_str());
    return EXIT_SOME_FAILED;
  }
  // The bound port, which differs from options.port when that was 0; it is set before the routes
  // are installed.
  context.port = port;
  install_routes(server, context);
  if (!is_loopback_address(options.listen))
    std::fprintf(stderr,
                 "ombrelt serve: warning: listening on %s: anyone who can reach this machine "
                 "and has the token can use it\n",
                 options.listen.c_str());
  std::printf("ombrelt serve: open http://%s/?token=%s\n",
              url_authority(options.listen, port).c_str(), context.token.c_str());
  // stdout may be a pipe and so fully buffered; flushing delivers the address now rather than when
  // the server stops.
  std::fflush(stdout);
  std::fprintf(stderr, "ombrelt serve: Ctrl-C stops the server and removes its files\n");

  // Stopped once it runs: a signal may come before it listens, and httplib
  // takes a second stop while it winds down for a fault.
  StopSignals signals([&, stopped = false]() mutable {
    // Set on every signal, even one that arrives before the server runs.
    context.stopping = true;
    if (!stopped && server.is_running()) {
      server.stop();
      stopped = true;
    }
  });
  // Blocks until server.stop() from the signal callback, or returns false on a server error.
  const bool served = server.listen_after_bind();
  signals.finish();
  // The running songs are cancelled, the models released, then the files go.
  queue.stop();
  // After queue.stop(), so that no song still running writes into a folder being removed.
  folder.remove();
  // A false from listen counts as a failure only when no signal asked for the stop.
  if (!served && !signals.signalled()) {
    std::fprintf(stderr, "ombrelt serve: the server stopped on an error\n");
    return EXIT_SOME_FAILED;
  }
  std::fprintf(stderr, "ombrelt serve: stopped\n");
  return EXIT_ALL_DONE;
}
