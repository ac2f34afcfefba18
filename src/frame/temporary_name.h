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

namespace temporary_name_detail {

// The pid in `tail` when it is exactly "<digits>.tmp", else -1.
inline long pid_of_tail(const char *tail) {
  if (*tail < '0' || *tail > '9') return -1;
  char *end = nullptr;
  errno = 0;
  long pid = std::strtol(tail, &end, 10);
  if (errno != 0 || std::strcmp(end, ".tmp") != 0) return -1;
  return pid;
}

}  // namespace temporary_name_detail

// The pid in a temporary's file name `entry`, or -1 when entry is not a
// temporary of the file named `name`.
inline long temporary_pid(const char *entry, const char *name) {
  std::size_t len = std::strlen(name);
  if (entry[0] != '.' || std::strncmp(entry + 1, name, len) != 0 || entry[1 + len] != '.')
    return -1;
  return temporary_name_detail::pid_of_tail(entry + len + 2);
}

// The pid in the file name `entry` of a temporary of any file (a dot, a
// name of at least one character, a dot, the pid, ".tmp"), or -1 when
// entry is not one.
inline long temporary_pid(const char *entry) {
  if (entry[0] != '.') return -1;
  // The name may hold dots and digits itself: the pid is what follows its
  // last dot before ".tmp".
  const std::size_t len = std::strlen(entry);
  if (len < 5) return -1;
  std::size_t dot = len - 4;  // where ".tmp" begins
  while (dot > 0 && entry[dot - 1] >= '0' && entry[dot - 1] <= '9') dot--;
  if (dot < 3 || entry[dot - 1] != '.') return -1;
  return temporary_name_detail::pid_of_tail(entry + dot);
}
