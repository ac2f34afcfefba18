// The hidden name under which an output is written until it is complete:
// .<name>.<pid>.tmp beside its final name, <pid> being the writing process.
// The engine makes and clears such files, and whoever guards an input from
// being written over must know them by the same rule. Inline, so that the
// ombrelt command can use it without linking the library's internals.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>

// printf format of a temporary's name from the final file name and the pid.
inline constexpr const char *TEMPORARY_NAME_FORMAT = ".%s.%ld.tmp";

// The pid in a temporary's file name `entry`, or -1 when entry is not a
// temporary of the file named `name`.
inline long temporary_pid(const char *entry, const char *name) {
  std::size_t len = std::strlen(name);
  if (entry[0] != '.' || std::strncmp(entry + 1, name, len) != 0 || entry[1 + len] != '.')
    return -1;
  const char *digits = entry + len + 2;
  char *end = nullptr;
  errno = 0;
  long pid = std::strtol(digits, &end, 10);
  if (end == digits || *digits == '-' || *digits == '+' || errno != 0 ||
      std::strcmp(end, ".tmp") != 0)
    return -1;
  return pid;
}
