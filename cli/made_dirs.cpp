// Folders made for a command's outputs, and taken back when left empty.
#include "made_dirs.h"

#include <system_error>

namespace fs = std::filesystem;

void MadeDirs::make(const fs::path &dir) {
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;  // a root
  }
  fs::create_directories(dir, ec);
  // Only what exists now as a folder was made here; anything else is not
  // this command's to remove.
  for (const fs::path &p : missing)
    if (fs::is_directory(fs::symlink_status(p, ec))) made_.push_back(p);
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
