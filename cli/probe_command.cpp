// ombrelt probe: what the library sees in each file.
#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "standard_input.h"

// Printed only for -h or --help, before any operand is checked, so the help shows even when no
// FILE is given.
static const char PROBE_HELP[] =
    "usage: ombrelt probe [--json] [-v] FILE...\n"
    "\n"
    "Shows the duration, sample rate, channel count, codec and bit rate of each\n"
    "FILE, as the library reads them (- reads standard input). Needs no models.\n"
    "\n"
    "options:\n"
    "  -v, --verbose show FFmpeg's own warnings about the input\n"
    "      --json    one JSON object per file on standard output:\n"
    "                {\"file\":...,\"ok\":true,\"result\":{\"duration_s\":...,...}}\n"
    "                or {\"file\":...,\"ok\":false,\"error\":...}\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any was not, 2 for a\n"
    "usage error.\n";

// Formats one probe result as a single line, for example "song.mp3: 215.30 s, 44100 Hz, 2
// channels, mp3, 128 kb/s". If the library's JSON does not parse, the raw text is printed after
// the file name. A non-positive duration prints "duration unknown", and an empty codec prints "?".
static void print_probe_line(const std::string &file, const char *json) {
  LibraryJson answer(json);
  if (!answer.ok()) {
    std::printf("%s: %s\n", file.c_str(), json);
    return;
  }
  yyjson_val *m = answer.root();
  double duration = json_number(m, "duration_s");
  long rate = static_cast<long>(json_number(m, "sample_rate"));
  long channels = static_cast<long>(json_number(m, "channels"));
  long bitrate = static_cast<long>(json_number(m, "bitrate"));
  const std::string codec = json_text(m, "codec");
  char line[256];
  if (duration > 0)
    std::snprintf(line, sizeof line, "%.2f s", duration);
  else
    std::snprintf(line, sizeof line, "duration unknown");
  std::printf("%s: %s, %ld Hz, %ld channel%s, %s, ", file.c_str(), line, rate, channels,
              channels == 1 ? "" : "s", codec.empty() ? "?" : codec.c_str());
  // Rounds to the nearest kb/s: 128499 gives (128499+500)/1000 = 128, and 128500 gives 129.
  if (bitrate > 0)
    std::printf("%ld kb/s\n", (bitrate + 500) / 1000);
  else
    std::printf("bit rate unknown\n");
}

// The checks run in order: parse the options, handle help, require operands, allow "-" at most
// once, then prepare standard input. All of this happens before a session opens, so a usage error
// costs nothing.
int run_probe(int argc, char **argv, int first) {
  static const std::vector<OptionSpec> specs = {{"verbose", 'v', false}};
  CommandLine cl;
  if (!parse_command_line("probe", specs, argc, argv, first, cl)) return EXIT_USAGE;
  if (cl.help) {
    std::fputs(PROBE_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  if (cl.operands.empty()) return usage_error("probe", "no input file");
  if (std::count_if(cl.operands.begin(), cl.operands.end(), is_stdin) > 1)
    return usage_error("probe", "standard input (-) can be read only once");
  std::string stdin_error;
  // Standard input is prepared only when "-" is an operand. If that fails, it is reported as a
  // usage error, not as a failed file.
  if (std::find_if(cl.operands.begin(), cl.operands.end(), is_stdin) != cl.operands.end() &&
      !prepare_standard_input(&stdin_error))
    return usage_error("probe", stdin_error);
  set_media_log(cl.value("verbose") != nullptr);
  // Probing needs no models.
  char error[256];
  ombrelt_session *session = ombrelt_session_open(nullptr, error, sizeof error);
  // If the session cannot open, no file is probed, and the run ends with the failure status.
  if (!session) {
    std::fprintf(stderr, "ombrelt: %s\n", error);
    return EXIT_SOME_FAILED;
  }
  int failed = 0;
  for (const auto &file : cl.operands) {
    const char *json = nullptr;
    // On success the library fills json. A failure is counted, and the loop goes on to the next
    // operand.
    if (ombrelt_session_probe(session, library_path(file), &json) == OMBRELT_SESSION_OK) {
      if (cl.json)
        std::fputs(json_success_line(file, json).c_str(), stdout);
      else
        print_probe_line(file, json);
    } else {
      failed++;
      const char *message = ombrelt_session_last_error(session);
      // With --json the failure object goes to standard output, and the message always goes to
      // standard error. Flushing standard output first keeps the JSON line ahead of the message
      // when both streams share a terminal.
      if (cl.json) std::fputs(json_failure_line(file, message).c_str(), stdout);
      std::fflush(stdout);
      std::fputs(failure_line(file, message).c_str(), stderr);
    }
    // Flushing after each file lets lines appear as files finish, even when standard output is a
    // pipe.
    std::fflush(stdout);
  }
  ombrelt_session_close(session);
  return failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}
