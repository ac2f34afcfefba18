// Command-line parsing shared by the subcommands.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

// Every pair is scanned rather than stopping at the first match, so "-o a -o b" yields "b".
const std::string *CommandLine::value(const char *long_name) const {
  const std::string *found = nullptr;
  for (const auto &[name, value] : options)
    if (name == long_name) found = &value;
  return found;
}

// Returns EXIT_USAGE so that a caller can return the call's value directly as its exit status.
int usage_error(const char *command, const std::string &message) {
  if (command)
    std::fprintf(stderr, "ombrelt: %s (see 'ombrelt %s --help')\n", message.c_str(), command);
  else
    std::fprintf(stderr, "ombrelt: %s (see 'ombrelt --help')\n", message.c_str());
  return EXIT_USAGE;
}

static const OptionSpec *find_long(const std::vector<OptionSpec> &specs, const std::string &name) {
  for (const auto &s : specs)
    if (name == s.long_name) return &s;
  return nullptr;
}

// argv text cannot hold a NUL at arg[1], so a spec whose short_name is 0 is never found here.
static const OptionSpec *find_short(const std::vector<OptionSpec> &specs, char c) {
  for (const auto &s : specs)
    if (s.short_name == c) return &s;
  return nullptr;
}

bool parse_command_line(const char *command, const std::vector<OptionSpec> &specs, int argc,
                        char **argv, int first, CommandLine &out) {
  bool options_ended = false;
  for (int i = first; i < argc; i++) {
    std::string arg = argv[i];
    // Anything after "--", shorter than two characters or not starting with '-' is an operand, so
    // "-" and "" both become file names.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.operands.push_back(arg);  // a lone "-" is a file name too
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionSpec *spec = nullptr;
    std::string shown;  // the option as the user wrote it, for messages
    std::string value;
    bool has_inline_value = false;
    // The name is split at the first '=', so "--output=a=b" gives the name "output" and the value
    // "a=b".
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        has_inline_value = true;
      }
      shown = "--" + name;
      // These two are settled before the spec lookup, so an entry in specs with either name would
      // never be reached.
      if (name == "json" || name == "help") {
        if (has_inline_value) {
          usage_error(command, "option '" + shown + "' takes no value");
          return false;
        }
        (name == "json" ? out.json : out.help) = true;
        continue;
      }
      spec = find_long(specs, name);
    } else {
      // For short forms only "-x" is shown, but an unknown short option is reported below with the
      // whole argument.
      shown = arg.substr(0, 2);
      // Only a bare "-h" means help; "-hx" goes on to the spec lookup like any other letter.
      if (arg[1] == 'h' && arg.size() == 2) {
        out.help = true;
        continue;
      }
      spec = find_short(specs, arg[1]);
      // Any text after a known letter is its value, even for a flag, so "-vq" with a flag -v fails
      // as "takes no value" rather than being read as two flags.
      if (spec && arg.size() > 2) {  // -oDIR
        value = arg.substr(2);
        has_inline_value = true;
      }
    }
    if (!spec) {
      usage_error(command, "unknown option '" + (arg[1] == '-' ? shown : arg) + "'");
      return false;
    }
    if (!spec->takes_value) {
      if (has_inline_value) {
        usage_error(command, "option '" + shown + "' takes no value");
        return false;
      }
      out.options.emplace_back(spec->long_name, "");
      continue;
    }
    if (!has_inline_value) {
      if (i + 1 >= argc) {
        usage_error(command, "option '" + shown + "' needs a value");
        return false;
      }
      // The next argument is taken even if it starts with '-', so "-o --json" stores "--json" as
      // the value of -o.
      value = argv[++i];
    }
    out.options.emplace_back(spec->long_name, value);
  }
  return true;
}

bool parse_count(const char *command, const char *name, const std::string &text, long least,
                 long most, int &out) {
  char *end = nullptr;
  errno = 0;
  // strtol accepts leading spaces and a sign; *end rejects trailing text such as "3x", and errno
  // catches ERANGE.
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || value < least || value > most) {
    // With least 1 and most 4, the text "5" gives "--jobs takes a whole number from 1 to 4, not
    // '5'"; a most of INT_MAX is worded "from 1 up".
    const std::string range = most == INT_MAX ? "up" : "to " + std::to_string(most);
    usage_error(command, std::string("--") + name + " takes a whole number from " +
                             std::to_string(least) + " " + range + ", not '" + text + "'");
    return false;
  }
  out = static_cast<int>(value);
  return true;
}
