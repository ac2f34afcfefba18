// Standard input as a file the library opens by its path. The library
// reads local files only; "/dev/stdin" is one, and for a pipe its bytes are
// first gathered into an anonymous file in memory, so that nothing is left
// on disk and formats that must seek still decode.
#include "standard_input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace {

constexpr char STDIN_PATH[] = "/dev/stdin";

// Copies all of fd `from` into fd `to`. Returns 0, or errno.
int copy_all(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
  }
}

}  // namespace

bool prepare_standard_input(std::string *error) {
  if (isatty(STDIN_FILENO)) {
    *error = "standard input is a terminal; pipe or redirect a file into it";
    return false;
  }
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) {
    *error = std::string("cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
#ifdef __linux__
  int memory = memfd_create("stdin", MFD_CLOEXEC);
  if (memory < 0) {
    *error = std::string("cannot hold standard input in memory: ") + std::strerror(errno);
    return false;
  }
  if (int e = copy_all(STDIN_FILENO, memory); e != 0) {
    close(memory);
    *error = std::string("cannot read standard input: ") + std::strerror(e);
    return false;
  }
  // Opening /dev/stdin now opens the file in memory afresh, from its start.
  if (dup2(memory, STDIN_FILENO) < 0) {
    *error = std::string("cannot read standard input: ") + std::strerror(errno);
    close(memory);
    return false;
  }
  close(memory);
#endif
  // Elsewhere the stream is read as it comes: formats that need no seeking.
  return true;
}

const char *library_path(const std::string &file) {
  return is_stdin(file) ? STDIN_PATH : file.c_str();
}
