// ombrelt separate: the stems of one or more songs.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "batch.h"
#include "cli.h"
#include "formats.h"
#include "input_clash.h"
#include "interrupt.h"
#include "made_dirs.h"
#include "standard_input.h"

static const char SEPARATE_HELP[] =
    "usage: ombrelt separate [options] FILE...\n"
    "\n"
    "Splits each FILE (any audio or video FFmpeg can decode, at least 0.1 s\n"
    "long) into stems, stereo 44.1 kHz files named <name>_<stem>.wav (or\n"
    ".flac), where <name> is the file's name without its extension. Exactly\n"
    "the stems asked for are written. A line for each file tells what was\n"
    "written and how fast it went; on a terminal a progress bar shows while\n"
    "files run.\n"
    "\n"
    "Each set names its own stems: vocals, other, bass and drums for umx\n"
    "sets, drums, bass, other, vocals, guitar and piano for htdemucs_6s;\n"
    "'ombrelt version' lists those of every set. Beside them, instrumental\n"
    "is the sum of every stem but vocals, in one file.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR   where the stems go (default: stems; created if missing)\n"
    "  -s, --stems LIST   stems to write, by name, separated by commas (e.g.\n"
    "                     vocals,instrumental or guitar), or all: every stem\n"
    "                     of the set and the instrumental (the default)\n"
    "      --format F     wav16 (the default), wav24, wav32f (32-bit float WAV),\n"
    "                     flac (16-bit) or flac24\n"
    "      --sum-to-mix   share every bit of the song out between the four\n"
    "                     stems, so that they add up to it (runs all four models;\n"
    "                     umx sets only, as --wiener)\n"
    "      --wiener       --sum-to-mix refined by a multichannel Wiener filter,\n"
    "                     which also weighs where each stem sits between the\n"
    "                     channels; the stems still add up to the song.\n"
    "                     About 1.4x the time. With the built-in models it\n"
    "                     scores lower than without on real songs (README)\n"
    "      --overlap N    how many of the model's windows cover each moment\n"
    "                     of the song, 1 to 4: fewer is faster, for a little\n"
    "                     less quality (sets whose family has it, such as\n"
    "                     scnet, which takes 4 by default, as published; at\n"
    "                     1 the windows meet without fades)\n"
    "  -j, --jobs N       separate N files at a time (default 1), the cores\n"
    "                     and one copy of the models shared between them;\n"
    "                     lines come as files finish\n"
    "  -m, --models DIR   the stem models: a directory, or the name of a set,\n"
    "                     one fetched by scripts/get-models.sh (e.g. umxhq or\n"
    "                     htdemucs) or default, the set installed with ombrelt\n"
    "                     (used when no -m is given and $OMBRELT_MODELS is not\n"
    "                     set); A+B runs both sets and writes the mean of\n"
    "                     each stem they share (A:2+B:1 weighs them; a stem\n"
    "                     only one set has comes from it alone)\n"
    "      --name NAME    the <name> of the stems of standard input, read when\n"
    "                     FILE is - (default: stdin)\n"
    "  -v, --verbose      show FFmpeg's own warnings about the input\n"
    "      --json         one JSON object per file on standard output:\n"
    "                     {\"file\":...,\"ok\":true,\"result\":{\"vocals\":...,...}}\n"
    "                     or {\"file\":...,\"ok\":false,\"error\":...}\n"
    "  -h, --help         show this help\n"
    "\n"
    "Ctrl-C stops the files running without leaving any of their stems, and\n"
    "starts no further file; a second Ctrl-C ends ombrelt at once. A run that\n"
    "fails or is stopped removes the folders it made that are left empty.\n"
    "\n"
    "examples:\n"
    "  ombrelt separate song.mp3                   all stems into stems/\n"
    "  ombrelt separate -o out -s vocals,instrumental --format flac *.mp3\n"
    "  ombrelt separate --jobs 2 album/*.flac\n"
    "  ombrelt separate -m htdemucs+scnet -s vocals song.mp3\n"
    "\n"
    "Exit status: 0 when every file was separated, 1 when any failed, 2 for a\n"
    "usage error, 130 when interrupted by Ctrl-C.\n";

// The names of a --stems list, as the library takes them: separated by
// commas, without the spaces around them or empty items ("vocals, guitar,"
// is "vocals,guitar"). Which names the set has the library judges, when it
// plans the files. A usage error for a list that names nothing.
static bool stem_names(const std::string &list, std::string &names) {
  names.clear();
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(pos, comma - pos);
    pos = comma + 1;
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) names += (names.empty() ? "" : ",") + name;
  }
  if (names.empty()) {
    usage_error("separate", "no stem named in '--stems " + list + "'");
    return false;
  }
  return true;
}

int run_separate(int argc, char **argv, int first) {
  static const std::vector<OptionSpec> specs = {
      {"output", 'o', true}, {"stems", 's', true},       {"models", 'm', true},
      {"format", 0, true},   {"sum-to-mix", 0, false},   {"jobs", 'j', true},
      {"verbose", 'v', false}, {"wiener", 0, false},      {"name", 0, true},
      {"overlap", 0, true}};
  CommandLine cl;
  if (!parse_command_line("separate", specs, argc, argv, first, cl)) return EXIT_USAGE;
  if (cl.help) {
    std::fputs(SEPARATE_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  Batch batch;
  const std::string *output = cl.value("output");
  batch.out_dir = output ? *output : "stems";
  if (batch.out_dir.empty()) return usage_error("separate", "empty output directory");
  if (const std::string *list = cl.value("stems"))
    if (!stem_names(*list, batch.stems)) return EXIT_USAGE;
  const FileFormat *format = &file_formats().front();
  if (const std::string *name = cl.value("format")) {
    format = format_named(*name);
    if (!format)
      return usage_error("separate", "unknown format '" + *name + "'; choose " + format_names());
  }
  batch.format = format->format;
  batch.sum_to_mix = cl.value("sum-to-mix") != nullptr;
  batch.wiener = cl.value("wiener") != nullptr;
  int jobs = 1;
  if (const std::string *text = cl.value("jobs"))
    if (!parse_count("separate", "jobs", *text, 1, INT_MAX, jobs)) return EXIT_USAGE;
  if (const std::string *text = cl.value("overlap"))
    if (!parse_count("separate", "overlap", *text, 1, 4, batch.overlap)) return EXIT_USAGE;
  batch.json = cl.json;
  batch.files = cl.operands;
  if (batch.files.empty()) return usage_error("separate", "no input file");
  if (std::count_if(batch.files.begin(), batch.files.end(), is_stdin) > 1)
    return usage_error("separate", "standard input (-) can be read only once");
  if (const std::string *name = cl.value("name")) {
    if (name->empty() || name->find('/') != std::string::npos)
      return usage_error("separate", "--name takes a file name without '/', not '" + *name + "'");
    batch.stdin_name = *name;
  }
  // The files each input's stems would be, as the library names them for
  // the set, which also judges the names of --stems. A set it cannot
  // describe fails when it opens, before anything is written: meanwhile
  // the files are those of the classic outputs. Two inputs with one name
  // would write the same stem files, the second over the first.
  const ModelChoice models = choose_models(cl.value("models"));
  const std::string plan_set = models.described ? models.dir : "";
  const std::string plan_stems = models.described ? batch.stems : "";
  std::map<std::string, std::string> by_name;
  std::vector<PlannedFile> written;
  for (const auto &file : batch.files) {
    ombrelt_separate_options options{};
    options.format = batch.format;
    options.out_dir = batch.out_dir.c_str();
    if (is_stdin(file)) options.base_name = batch.stdin_name.c_str();
    PlannedSeparation planned;
    std::string error;
    if (!plan_separation(file, plan_set, plan_stems, options, planned, &error))
      return usage_error("separate", error);
    auto [it, fresh] = by_name.emplace(planned.base_name, file);
    if (!fresh && it->second != file)
      return usage_error("separate", "'" + it->second + "' and '" + file +
                                         "' would write the same stem files; separate them "
                                         "into different -o directories");
    written.insert(written.end(), planned.files.begin(), planned.files.end());
  }
  // Nor may one file's stems replace a file of the batch, itself or one
  // still to be read.
  std::vector<std::string> inputs;
  for (const auto &file : batch.files) inputs.push_back(library_path(file));
  const std::string clash = input_clash(written, inputs);
  if (!clash.empty()) return usage_error("separate", clash);
  // A mode the set cannot do is refused once, before any model loads.
  const std::string refused =
      refused_mode(models.dir, batch.sum_to_mix, batch.wiener, batch.overlap != 0);
  if (!refused.empty()) return usage_error("separate", refused);
  if (std::find_if(batch.files.begin(), batch.files.end(), is_stdin) != batch.files.end()) {
    std::string error;
    if (!prepare_standard_input(&error)) return usage_error("separate", error);
  }

  set_media_log(cl.value("verbose") != nullptr);
  install_interrupt_handler();
  // More sessions than files would only stand idle. The sessions share one
  // copy of the models; one keeps the library's default threads, several
  // share the cores.
  int count = static_cast<int>(std::min<std::size_t>(jobs, batch.files.size()));
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int threads = count == 1 ? 0 : std::clamp(cores / count, 1, 64);
  SessionSet sessions;
  if (!open_sessions(models, count, threads, sessions))
    return interrupted() ? report_interrupted() : EXIT_SOME_FAILED;
  // The library makes one level of folder; make the parents too. A folder
  // that cannot be made fails each file with its own reason.
  MadeDirs made;
  batch.out_dir_error = made.make(batch.out_dir);
  const int status = run_batch(batch, sessions);
  if (status != EXIT_ALL_DONE) made.remove_empty();
  return status;
}
