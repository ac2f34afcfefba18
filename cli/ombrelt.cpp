// ombrelt: the command-line host of the tavrin-ombrelt library.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"

// Printed to standard output for --help, -h or a bare help; running with no command prints only
// the two-line usage, to standard error.
static const char MAIN_HELP[] =
    "usage: ombrelt <command> [options] [FILE...]\n"
    "\n"
    "Splits music into vocals, other, bass and drums stems, plus an\n"
    "instrumental mix (other + bass + drums), written as WAV or FLAC files.\n"
    "\n"
    "commands:\n"
    "  separate   write the stems of one or more songs\n"
    "  mute       write a song without its vocals, or without its accompaniment\n"
    "  probe      show the duration, rate, channels, codec and bit rate of files\n"
    "  version    show the versions, the model directory and the model sets\n"
    "  serve      a page on this machine to separate songs and listen to the stems\n"
    "\n"
    "Every command takes --help for its options ('ombrelt separate --help'), and\n"
    "all but serve take --json for machine-readable output. separate, mute and\n"
    "probe hide FFmpeg's own messages unless -v is given. On a terminal, a\n"
    "progress bar shows while a song runs; Ctrl-C stops separate and mute\n"
    "without leaving partial files, and stops serve, removing its files.\n"
    "\n"
    "Models: separate and mute load the stem models from --models DIR, else from\n"
    "$OMBRELT_MODELS, else from the default set installed with ombrelt; a folder\n"
    "may lack the models of stems that are not asked for. A name instead of a\n"
    "directory picks a set that scripts/get-models.sh downloaded\n"
    "('ombrelt separate -m umxhq song.mp3'); 'ombrelt version' lists them.\n";

int main(int argc, char **argv) {
  // No command at all is a usage error, not a request for help, so it exits with EXIT_USAGE.
  if (argc < 2) {
    std::fputs("usage: ombrelt <command> [options] [FILE...]\n"
               "commands: separate, mute, probe, version, serve (see 'ombrelt --help')\n",
               stderr);
    return EXIT_USAGE;
  }
  const char *command = argv[1];
  if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") ||
      !std::strcmp(command, "help")) {
    // Only the word help takes a command after it; "--help separate" ignores the extra word and
    // prints the main help. "ombrelt help help" calls main with {argv[0], "help", "--help"}, which
    // again takes this path and then prints the main help.
    if (argc > 2 && std::strcmp(command, "help") == 0) {
      // "ombrelt help separate" reads as "ombrelt separate --help".
      char help_flag[] = "--help";
      // help_flag is a writable array because args holds char pointers, as argv does.
      char *args[] = {argv[0], argv[2], help_flag};
      return main(3, args);
    }
    std::fputs(MAIN_HELP, stdout);
    return EXIT_ALL_DONE;
  }
  // Each runner gets the whole argv with its own options starting at index 2, just after the
  // command word.
  if (!std::strcmp(command, "--version")) return run_version(argc, argv, 2);
  if (!std::strcmp(command, "separate")) return run_separate(argc, argv, 2);
  if (!std::strcmp(command, "mute")) return run_mute(argc, argv, 2);
  if (!std::strcmp(command, "probe")) return run_probe(argc, argv, 2);
  if (!std::strcmp(command, "version")) return run_version(argc, argv, 2);
  if (!std::strcmp(command, "serve")) return run_serve(argc, argv, 2);
  // An unknown word starting with '-' is reported as an option rather than as a command; the null
  // command name leaves the message unattached to any subcommand.
  if (command[0] == '-') return usage_error(nullptr, std::string("unknown option '") + command + "'");
  return usage_error(nullptr, std::string("unknown command '") + command + "'");
}
