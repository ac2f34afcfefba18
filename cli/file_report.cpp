// How every subcommand reports the outcome of one file.
#include "cli.h"

namespace {

// The form of every line about one file on stderr.
std::string file_line(const std::string &file, const std::string &text) {
  return "ombrelt: " + file + ": " + text + "\n";
}

}  // namespace

std::string json_success_line(const std::string &file, const char *result) {
  return "{\"file\":" + json_quote(file) + ",\"ok\":true,\"result\":" + result + "}\n";
}

std::string json_failure_line(const std::string &file, const char *message) {
  return "{\"file\":" + json_quote(file) + ",\"ok\":false,\"error\":" + json_quote(message) + "}\n";
}

std::string failure_line(const std::string &file, const char *message) {
  // stderr says it with --json too, so a person watching a script still
  // sees what went wrong. A message that names the file ("cannot open
  // <file>: <reason>") is the line by itself: the path is said once.
  const std::string text = message;
  for (std::size_t at = text.find(file); !file.empty() && at != std::string::npos;
       at = text.find(file, at + 1)) {
    const std::size_t end = at + file.size();
    if (at > 0 && text[at - 1] == ' ' && (end == text.size() || text[end] == ':'))
      return "ombrelt: " + text + "\n";
  }
  return file_line(file, message);
}

std::string warning_lines(const std::string &file, const char *result) {
  LibraryJson members(result);
  std::string lines;
  for (const std::string &warning : json_texts(members.root(), "warnings"))
    lines += file_line(file, warning);
  return lines;
}
