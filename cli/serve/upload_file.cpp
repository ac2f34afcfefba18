// Writing an upload to the server's folder.
#include "upload_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

UploadFile::~UploadFile() { discard(); }

// Clearing path_ makes a second call, such as the destructor's after an explicit discard(), do
// nothing.
void UploadFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

bool UploadFile::open(std::string &error) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = "cannot store the upload: " + std::string(std::strerror(errno));
    path_.clear();  // not ours to remove
    return false;
  }
  return true;
}

bool UploadFile::write(const char *data, std::size_t size, std::string &error) {
  // written_ never passes limit_, so the subtraction cannot wrap: with limit 100 and 90 written,
  // 20 bytes are refused whole and none reach the file.
  if (size > limit_ - written_) {
    over_limit_ = true;
    return false;
  }
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot store the upload: " + std::string(std::strerror(errno));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool UploadFile::keep(std::string &error) {
  // fd_ is cleared before closing, so a later discard() never closes it twice; when closing fails,
  // kept_ stays false and the destructor removes the file.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = "cannot store the upload: " + std::string(std::strerror(errno));
    return false;
  }
  kept_ = true;
  return true;
}
