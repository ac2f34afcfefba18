// ombrelt mute: a song without its vocals, or without its accompaniment.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "formats.h"
#include "input_clash.h"
#include "interrupt.h"
#include "made_dirs.h"
#include "progress.h"
#include "run_file.h"
#include "standard_input.h"

static const char MUTE_HELP[] =
    "usage: ombrelt mute --mode vocal|instrumental -o OUT [options] FILE\n"
    "\n"
    "Removes one part of the song FILE (- reads standard input) and writes\n"
    "what remains to OUT, a stereo 44.1 kHz file whose extension says its\n"
    "format: .wav (16-bit, or as --format says) or .flac (16-bit, or 24-bit\n"
    "with --format flac24).\n"
    "  --mode vocal          removes the vocals: OUT gets the accompaniment,\n"
    "                        every other stem of the set (other + bass +\n"
    "                        drums for umx)\n"
    "  --mode instrumental   removes the accompaniment: OUT gets the vocals\n"
    "Only OUT is written, unless --keep-stems is given. The set must have\n"
    "vocals and another stem.\n"
    "\n"
    "options:\n"
    "      --mode MODE    vocal or instrumental (required)\n"
    "  -o, --output OUT   the file to write (required), ending in .wav or .flac;\n"
    "                     its directory is created if missing\n"
    "      --format F     wav16, wav24 or wav32f (32-bit float) for a .wav OUT,\n"
    "                     flac or flac24 for a .flac OUT\n"
    "      --keep-stems   with --mode vocal, also write the stems OUT is made\n"
    "                     of beside it, in OUT's format: <out>_other,\n"
    "                     <out>_bass and <out>_drums for umx, each stem of\n"
    "                     the set but vocals for another\n"
    "      --sum-to-mix   share every bit of the song out between the four\n"
    "                     stems, so that OUT and what was removed add up to the\n"
    "                     song (runs all four models; umx sets only, as --wiener)\n"
    "      --wiener       --sum-to-mix refined by a multichannel Wiener filter,\n"
    "                     which also weighs where each stem sits between the\n"
    "                     channels; the stems still add up to the song.\n"
    "                     About 1.4x the time. With the built-in models it\n"
    "                     scores lower than without on real songs (README)\n"
    "  -m, --models DIR   the stem models: a directory, or the name of a set,\n"
    "                     one fetched by scripts/get-models.sh (e.g. umxhq or\n"
    "                     htdemucs) or default, the set installed with ombrelt\n"
    "                     (used when no -m is given and $OMBRELT_MODELS is not\n"
    "                     set)\n"
    "  -v, --verbose      show FFmpeg's own warnings about the input\n"
    "      --json         the result as one JSON object on standard output:\n"
    "                     {\"file\":...,\"ok\":true,\"result\":{...}}, the result\n"
    "                     ending in \"path\" and \"mode\", or\n"
    "                     {\"file\":...,\"ok\":false,\"error\":...}\n"
    "  -h, --help         show this help\n"
    "\n"
    "Ctrl-C stops it without leaving OUT or any stem. A run that fails or is\n"
    "stopped removes the folders it made for OUT that are left empty.\n"
    "\n"
    "example:\n"
    "  ombrelt mute --mode vocal -o karaoke/song.flac song.mp3\n"
    "\n"
    "Exit status: 0 on success, 1 when it failed, 2 for a usage error, 130\n"
    "when interrupted by Ctrl-C.\n";

namespace {

struct MuteMode {
  const char *name;
  unsigned kept;          // the output that goes to OUT
  bool stems_beside;      // whether --keep-stems goes with it
  const char *removed;    // for the result line
};

constexpr MuteMode MODES[] = {
    {"vocal", OMBRELT_OUTPUT_INSTRUMENTAL, true, "vocals"},
    {"instrumental", OMBRELT_OUTPUT_VOCALS, false, "accompaniment"},
};

// The outputs --keep-stems writes, by name: the instrumental and the stems
// it is the sum of, every stem of the set but vocals ("" when the set could
// not be described, which opening it tells, or has no vocals to remove, which
// the plan of its files tells).
std::string kept_stems(const ModelChoice &models) {
  if (!models.described ||
      std::find(models.stems.begin(), models.stems.end(), "vocals") == models.stems.end())
    return "";
  std::string names = "instrumental";
  for (const std::string &stem : models.stems)
    if (stem != "vocals") names += "," + stem;
  return names;
}

// Mute is about vocals against the rest: the library's refusal of a set
// without those outputs, said so.
std::string refused_set(const std::string &error) {
  const std::string lacks = "the set has no stem '";
  if (error.rfind(lacks, 0) != 0) return error;
  return "mute needs a set with vocals and other stems: " + error;
}

// The session's result with OUT as "path" instead of under the kept
// output's name, and the mode: the shape ombrelt_mute gives.
std::string mute_result(const char *json, const MuteMode &mode, const std::string &out,
                        const std::string &kept_name) {
  LibraryJson result(json);
  if (!result.ok()) return json;
  std::string text = "{";
  std::size_t i, n;
  yyjson_val *key, *value;
  yyjson_obj_foreach(result.root(), i, n, key, value) {
    if (yyjson_get_str(key) == kept_name) continue;
    char *written = yyjson_val_write(value, YYJSON_WRITE_NOFLAG, nullptr);
    if (!written) continue;
    text += json_quote(yyjson_get_str(key)) + ':' + written + ',';
    std::free(written);
  }
  return text + "\"path\":" + json_quote(out) + ",\"mode\":" + json_quote(mode.name) + "}";
}

std::string result_line(const std::string &file, const MuteMode &mode, const std::string &out,
                        const char *json) {
  return file + ": " + mode.removed + " removed, " + out + " written, " +
         timing_text(LibraryJson(json).root()) + "\n";
}

}  // namespace

int run_mute(int argc, char **argv, int first) {
  static const std::vector<OptionSpec> specs = {
      {"mode", 0, true},        {"output", 'o', true},    {"models", 'm', true},
      {"format", 0, true},      {"keep-stems", 0, false}, {"sum-to-mix", 0, false},
      {"verbose", 'v', false},  {"wiener", 0, false}};
  CommandLine cl;
  if (!parse_command_line("mute", specs, argc, argv, first, cl)) return EXIT_USAGE;
  if (cl.help) {
    std::fputs(MUTE_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  const std::string *mode_name = cl.value("mode");
  if (!mode_name) return usage_error("mute", "missing --mode vocal|instrumental");
  const MuteMode *mode = nullptr;
  for (const MuteMode &m : MODES)
    if (*mode_name == m.name) mode = &m;
  if (!mode)
    return usage_error("mute", "unknown mode '" + *mode_name + "'; choose vocal or instrumental");
  const std::string *out = cl.value("output");
  if (!out || out->empty()) return usage_error("mute", "missing -o OUT, the file to write");
  const FileFormat *format = format_of_extension(*out);
  if (!format)
    return usage_error("mute", "cannot write '" + *out + "': OUT must end in " +
                                   format_extensions());
  if (const std::string *name = cl.value("format")) {
    const FileFormat *asked = format_named(*name);
    if (!asked)
      return usage_error("mute", "unknown format '" + *name + "'; choose " + format_names());
    if (asked->extension != format->extension)
      return usage_error("mute", "format " + *name + " writes " + asked->extension +
                                     " files, not '" + *out + "'");
    format = asked;
  }
  bool keep_stems = cl.value("keep-stems") != nullptr;
  if (keep_stems && !mode->stems_beside)
    return usage_error("mute", "--keep-stems goes with --mode vocal");
  if (cl.operands.empty()) return usage_error("mute", "no input file");
  if (cl.operands.size() > 1)
    return usage_error("mute", "one input file at a time (got " +
                                   std::to_string(cl.operands.size()) + ")");
  const std::string &file = cl.operands[0];
  // The set's outputs decide what mute can keep and what the stems beside
  // OUT are; a set the library cannot describe fails when it opens.
  const ModelChoice models = choose_models(cl.value("models"));
  const std::string plan_set = models.described ? models.dir : "";
  const std::string stems = keep_stems ? kept_stems(models) : "";
  ombrelt_separate_options options{};
  // By name when the set is known (the kept one alone for a set without
  // vocals, which the plan refuses); else the classic ones, by bits.
  const unsigned classic_beside = OMBRELT_OUTPUT_OTHER | OMBRELT_OUTPUT_BASS | OMBRELT_OUTPUT_DRUMS;
  if (stems.empty())
    options.outputs = mode->kept | (keep_stems && !models.described ? classic_beside : 0);
  options.path_output = mode->kept;
  options.path = out->c_str();
  options.format = format->format;
  // The stems beside OUT are named after it, not after the song: the
  // library's name for a file OUT.
  PlannedSeparation as_out, planned;
  std::string error;
  if (!plan_separation(*out, plan_set, stems, options, as_out, &error))
    return usage_error("mute", refused_set(error));
  options.base_name = as_out.base_name.c_str();
  if (!plan_separation(file, plan_set, stems, options, planned, &error))
    return usage_error("mute", refused_set(error));
  // The library's name of the output that goes to OUT.
  std::string kept_name;
  for (const PlannedFile &planned_file : planned.files)
    if (planned_file.path == *out) kept_name = planned_file.output;
  const std::string clash = input_clash(planned.files, {library_path(file)});
  if (!clash.empty()) return usage_error("mute", clash);
  // A mode the set cannot do is refused before any model loads.
  const bool sum_to_mix = cl.value("sum-to-mix") != nullptr;
  const bool wiener = cl.value("wiener") != nullptr;
  const std::string refused = refused_mode(models.dir, sum_to_mix, wiener);
  if (!refused.empty()) return usage_error("mute", refused);
  std::string stdin_error;
  if (is_stdin(file) && !prepare_standard_input(&stdin_error))
    return usage_error("mute", stdin_error);

  set_media_log(cl.value("verbose") != nullptr);
  install_interrupt_handler();
  SessionSet sessions;
  if (!open_sessions(models, 1, 0, sessions))
    return interrupted() ? report_interrupted() : EXIT_SOME_FAILED;
  ombrelt_session *session = sessions.sessions[0];
  // Checked against the set when the files were planned.
  if (ombrelt_session_set_stems(session, stems.c_str()) != OMBRELT_SESSION_OK) {
    std::fprintf(stderr, "ombrelt: %s\n", ombrelt_session_last_error(session));
    return EXIT_SOME_FAILED;
  }
  arm_interrupt(sessions.sessions);
  MadeDirs made;
  std::filesystem::path parent = std::filesystem::path(*out).parent_path();
  const std::string parent_error = parent.empty() ? "" : made.make(parent);

  options.sum_to_mix = sum_to_mix;
  options.wiener = wiener;
  const char *json = nullptr;
  ProgressBoard board(isatty(STDERR_FILENO) && !cl.json, "muting", 1, 1);
  int status = OMBRELT_SESSION_ERROR;
  const char *message = parent_error.c_str();
  if (parent_error.empty()) {
    status = run_separation(session, board, 0, file, options, &json);
    message = ombrelt_session_last_error(session);
  } else {
    board.begin(0, file, 0);
  }
  if (status == OMBRELT_SESSION_OK) {
    board.end(0, cl.json ? json_success_line(file, mute_result(json, *mode, *out, kept_name).c_str())
                         : result_line(file, *mode, *out, json),
              warning_lines(file, json));
    return interrupted() ? report_interrupted() : EXIT_ALL_DONE;
  }
  made.remove_empty();
  if (status == OMBRELT_SESSION_CANCELLED) {
    board.end(0, cl.json ? json_failure_line(file, message) : "", "");
    return report_interrupted();
  }
  board.end(0, cl.json ? json_failure_line(file, message) : "", failure_line(file, message));
  return interrupted() ? report_interrupted() : EXIT_SOME_FAILED;
}
