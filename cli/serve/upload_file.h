// An upload on its way to disk: written as it arrives, never more than the
// limit, and removed unless the whole of it was kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class UploadFile {
 public:
  UploadFile(std::string path, uint64_t limit) : path_(std::move(path)), limit_(limit) {}
  ~UploadFile();  // removes the file unless keep() was called
  UploadFile(const UploadFile &) = delete;
  UploadFile &operator=(const UploadFile &) = delete;

  // Creates the file (it must not exist; mode 0600); false with the reason.
  bool open(std::string &error);
  // Appends data; false once the total passes the limit (nothing past it is
  // written: over_limit() tells) or the disk refuses (with the reason).
  bool write(const char *data, std::size_t size, std::string &error);
  // Closes and removes the file at once (the rest of a body too large is
  // still read, to be thrown away).
  void discard();
  // Closes the file and keeps it; false with the reason when closing fails.
  bool keep(std::string &error);

  bool over_limit() const { return over_limit_; }
  uint64_t size() const { return written_; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  uint64_t limit_;
  uint64_t written_ = 0;
  int fd_ = -1;
  bool kept_ = false;
  bool over_limit_ = false;
};
