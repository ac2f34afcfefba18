// The reasons of outputs that cannot be written, for a session's calls.
#include "engine/output_reasons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/audio.h"
#include "frame/frame.h"

namespace {

// Whether dir is the folder of the moved output's path: a caller who named
// only that file asked for nothing in a folder, and hears about the file.
bool is_moved_outputs_folder(const SeparationRequest &request, const char *dir) {
  if (!request.moved_to) return false;
  char folder[DIR_PART_SIZE];
  return directory_of(request.moved_to, folder) == 0 && std::strcmp(folder, dir) == 0;
}

int cannot_write_into(const SeparationRequest &request, int error) {
  if (is_moved_outputs_folder(request, request.out_dir))
    set_err("cannot write %s: %s", request.moved_to, std::strerror(error));
  else
    set_err("cannot write into %s: %s", request.out_dir, std::strerror(error));
  return -1;
}

}  // namespace

int prepare_out_dir(const SeparationRequest &request, bool *made) {
  *made = mkdir(request.out_dir, 0777) == 0;
  if (*made || !err_reasons_wanted()) return 0;
  if (errno != EEXIST) {
    set_err("cannot make folder %s: %s", request.out_dir, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (stat(request.out_dir, &st) != 0) return cannot_write_into(request, errno);
  if (!S_ISDIR(st.st_mode)) return cannot_write_into(request, ENOTDIR);
  // The effective ids, which are those that will make the files.
  if (faccessat(AT_FDCWD, request.out_dir, W_OK | X_OK, AT_EACCESS) != 0)
    return cannot_write_into(request, errno);
  return 0;
}

const char *reported_name(const SeparationRequest &request, int output, const char *path) {
  return err_reasons_wanted() && output == request.moved_output ? request.moved_to : path;
}

void explain_write_failure(const char *name, int error) {
  if (!err_reasons_wanted() || error == 0) return;
  char reason[256];
  audio_error_text(error, reason, sizeof reason);
  set_err("cannot write %s: %s", name, reason);
}

void report_rename_failure(const char *from, const char *to, int error) {
  set_err("cannot rename %s -> %s", from, to);
  add_err_reason("%s", std::strerror(error));
}
