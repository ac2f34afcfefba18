// Shared parts of the ombrelt command: exit statuses, the command line, the
// library's JSON answers, the model directory and the sessions on it, and
// the report of each file.
#pragma once

#include <string>
#include <vector>

#include "library_json.h"
#include "ombrelt_session.h"

inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;  // 128 + SIGINT, as shells report it

// ---- command_line.cpp

// One option of a subcommand. --json and -h/--help are known to every
// subcommand and need no entry.
struct OptionSpec {
  const char *long_name;  // without the dashes, e.g. "output"
  char short_name;        // 0 when there is none
  bool takes_value;
};

struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;  // long name, value
  std::vector<std::string> operands;                         // the files
  bool json = false;
  bool help = false;

  // The value of the last occurrence of an option, or nullptr.
  const std::string *value(const char *long_name) const;
};

// Parses argv[first .. argc) for `command`. Options may come before, between
// or after the files; "--" ends them. Returns false after printing a one-line
// hint for a usage error.
bool parse_command_line(const char *command, const std::vector<OptionSpec> &specs, int argc,
                        char **argv, int first, CommandLine &out);

// Prints "ombrelt: <message> (see 'ombrelt <command> --help')" on stderr and
// returns EXIT_USAGE. `command` null points at plain 'ombrelt --help'.
int usage_error(const char *command, const std::string &message);

// The whole number `text` of option --name, from least to most, into out; a
// usage error of `command` ("--jobs takes a whole number from 1 up, not
// 'x'", "... from 1 to 4 ...") when it is not one.
bool parse_count(const char *command, const char *name, const std::string &text, long least,
                 long most, int &out);

// ---- library_json.cpp: reading the library's answers (library_json.h)

// ---- model_dir.cpp

// Which model directory separate and mute load.
struct ModelChoice {
  std::string given;    // the --models or $OMBRELT_MODELS value; empty: neither
  // What to load: the set's folder, or for several sets ("a+b", "a:2+b:1")
  // the value as given; empty when a set name was found nowhere.
  std::string dir;
  std::string message;  // the library's word on a name that finds no set
  // What the library says the folder holds (ombrelt_session_models), when
  // it holds a set: its stems in its order, and the outputs it can write.
  bool described = false;
  std::vector<std::string> stems, outputs;
  bool set_not_found() const { return dir.empty() && !message.empty(); }
};

// --models when given, else $OMBRELT_MODELS when set and not empty, else
// "default": the folder the library finds for it (ombrelt_session_find_set:
// a folder, the default set, or a set's name; or several of them), described
// without loading.
ModelChoice choose_models(const std::string *flag);
// Sessions on the chosen models, closed together (the Ctrl-C handler is
// disarmed first, so that it never reaches a closed session).
struct SessionSet {
  std::vector<ombrelt_session *> sessions;
  SessionSet() = default;
  SessionSet(const SessionSet &) = delete;
  SessionSet &operator=(const SessionSet &) = delete;
  ~SessionSet();
};
// Opens count sessions on one copy of the models, loaded with `threads`
// (see ombrelt_models_options) for all of them; prints why on failure.
bool open_sessions(const ModelChoice &choice, int count, int threads, SessionSet &out);
// Why a set name found no set: the download that did not finish, or where
// it was looked for, the sets there are and how to get one.
void print_set_not_found(const ModelChoice &choice);

// ---- set_modes.cpp

// "htdemucs models do not support wiener" (or "umx models do not support
// overlap") when the set in dir cannot do a mode asked for (the library's
// "modes" of the set, read without loading it), as a separation would fail
// with each time; "" when it can, or when dir holds no set the library can
// describe (opening it tells why).
std::string refused_mode(const std::string &dir, bool sum_to_mix, bool wiener,
                         bool overlap = false);

// ---- file_report.cpp

// The lines that report one file, each ending in a newline.
// With --json, a file the library handled: {"file":...,"ok":true,"result":...}.
std::string json_success_line(const std::string &file, const char *result);
// With --json, a file it did not: {"file":...,"ok":false,"error":...}.
std::string json_failure_line(const std::string &file, const char *message);
// On stderr for a failed file, --json or not: "ombrelt: <message>" when the
// message names the file (followed by ':' or its end), else "ombrelt:
// <file>: <message>".
std::string failure_line(const std::string &file, const char *message);
// On stderr for a file the library handled but warned about, --json or
// not: "ombrelt: <file>: <warning>" for each of the result's "warnings".
std::string warning_lines(const std::string &file, const char *result);

// ---- media_log.cpp

// FFmpeg's own lines on stderr: none, or its warnings and errors with -v.
// Every command that reads media calls it once, before any session works.
void set_media_log(bool verbose);

// ---- the subcommands; argv[first] is the first argument after the name.
int run_probe(int argc, char **argv, int first);
int run_separate(int argc, char **argv, int first);
int run_mute(int argc, char **argv, int first);
int run_version(int argc, char **argv, int first);
int run_serve(int argc, char **argv, int first);
