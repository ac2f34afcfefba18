// The folder `ombrelt serve` keeps its uploads and stems in: made private
// (mode 0700) under $TMPDIR or /tmp, and removed with everything in it when
// the object goes.
#pragma once

#include <string>

class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder &) = delete;
  PrivateFolder &operator=(const PrivateFolder &) = delete;

  // Makes <$TMPDIR or /tmp>/ombrelt-serve-XXXXXX with uploads/ and songs/
  // in it; false with the system's reason in `error`.
  bool make(std::string &error);
  // Removes it now (also done by the destructor). Idempotent.
  void remove();

  const std::string &path() const { return path_; }
  std::string uploads() const { return path_ + "/uploads"; }
  std::string songs() const { return path_ + "/songs"; }

 private:
  std::string path_;
};
