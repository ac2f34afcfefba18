// The folders a command makes for its outputs. A command that fails or is
// cancelled takes back the ones it left empty, as the library does for the
// one level it makes: an output folder with nothing in it only misleads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class MadeDirs {
 public:
  // Makes dir with its missing parents, the outermost first, and remembers
  // the folders made here. Returns "" or, when one cannot be made, why, in
  // the library's words for the one level it makes: "cannot make folder
  // <the first that failed>: <reason>" ("cannot make folder ro/sub:
  // Permission denied" for ro/sub/deeper in an unwritable ro, not the
  // "No such file or directory" of the deepest).
  std::string make(const std::filesystem::path &dir);
  // Removes the folders made here that are empty, the deepest first: one
  // that holds anything stays, and so does every folder above it. A folder
  // that was there before is never touched.
  void remove_empty() const;

 private:
  std::vector<std::filesystem::path> made_;  // the deepest first
};
