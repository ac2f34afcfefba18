// Whether a file about to be written is one that is read: what keeps a
// separation from writing over its own input. Inline, so that the ombrelt
// command judges its whole batch by the same rule without linking the
// library's internals.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "frame/temporary_name.h"

namespace same_file_detail {

// The directory part of path, up to and with its last '/'; "" without one.
inline std::string directory_part(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? std::string(path, (std::size_t)(slash - path) + 1) : std::string();
}

// path with its directory resolved (symbolic links, "." and "..") and its
// file name as given; "" when the directory cannot be resolved.
inline std::string resolved(const char *path) {
  const std::string dir = directory_part(path);
  char buffer[PATH_MAX];
  if (!realpath(dir.empty() ? "." : dir.c_str(), buffer)) return "";
  std::string result(buffer);
  if (result.back() != '/') result += '/';
  return result + (path + dir.size());
}

}  // namespace same_file_detail

// Whether writing `output` would write over `input`. An output that exists
// is the input when both are one file (device and inode): another spelling
// of the path, a path through a symbolic link, a hard link. One that does
// not exist yet is the input only when both paths come to the same once
// their directories are resolved.
inline bool same_file(const char *output, const char *input) {
  struct stat out{}, in{};
  if (stat(output, &out) == 0)
    return stat(input, &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
  const std::string a = same_file_detail::resolved(output);
  return !a.empty() && a == same_file_detail::resolved(input);
}

// Whether `input` is one of the hidden temporaries that writing `output`
// makes or may clear away (temporary_name.h): the library writes each
// output first under such a name with its own process id, and removes those
// that processes now gone left in the folder it writes into, of any name.
// On true, *temporary is that file as a path beside output.
inline bool is_temporary_of(const char *output, const char *input, std::string *temporary) {
  const std::string dir = same_file_detail::directory_part(output);
  const char *input_name = input + same_file_detail::directory_part(input).size();
  if (temporary_pid(input_name) < 0) return false;
  *temporary = dir + input_name;
  return same_file(temporary->c_str(), input);
}
