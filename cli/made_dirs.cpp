// Folders made for a command's outputs, and taken back when left empty.
#include "made_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

std::string MadeDirs::make(const fs::path &dir) {
  std::error_code ec;
  std::vector<fs::path> missing;  // the deepest first
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;  // a root
  }
  // One level at a time, so that a failure names the folder that failed
  // and its own reason, not those of the deepest one.
  for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
    if (mkdir(p->c_str(), 0777) == 0) {
      made_.insert(made_.begin(), *p);
      continue;
    }
    const int error = errno;
    // Made meanwhile by someone else (another job): not ours, but usable.
    if (error == EEXIST && fs::is_directory(*p, ec)) continue;
    return "cannot make folder " + p->string() + ": " + std::strerror(error);
  }
  return "";
}

void MadeDirs::remove_empty() const {
  std::error_code ec;
  for (const fs::path &p : made_) {
    // A folder with anything in it fails to go (rmdir), and so, then, does
    // each one above it. A folder replaced by something else since stays.
    if (!fs::is_directory(fs::symlink_status(p, ec))) continue;
    fs::remove(p, ec);
  }
}
