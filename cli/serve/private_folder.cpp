// The private temporary folder of `ombrelt serve`.
#include "private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

// The destructor calls remove(), so the folder and everything in it go when the object goes,
// unless remove() already ran.
PrivateFolder::~PrivateFolder() { remove(); }

// mkdtemp replaces the trailing XXXXXX in place, so the name goes into a writable NUL-terminated
// buffer. If a subfolder fails, the whole folder is removed again and path_ is cleared, so no
// half-made folder is left behind.
bool PrivateFolder::make(std::string &error) {
  const char *tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string name = base + "/ombrelt-serve-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkdtemp makes it 0700: no other user can list or read the uploads.
  if (!mkdtemp(buffer.data())) {
    error = "cannot make a folder in " + base + ": " + std::strerror(errno);
    return false;
  }
  path_ = buffer.data();
  for (const std::string &sub : {uploads(), songs()})
    if (mkdir(sub.c_str(), 0700) != 0) {
      error = "cannot make " + sub + ": " + std::strerror(errno);
      remove();
      return false;
    }
  return true;
}

// An empty path_ means nothing was made or it is already gone, which makes a second call and the
// destructor do nothing. Errors of remove_all are ignored.
void PrivateFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}
