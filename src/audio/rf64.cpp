// The RF64 header of a complete WAV file that passed 4 GiB.
#include "audio/rf64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t RIFF_LIMIT = 0xFFFFFFFFu;
// The header and every chunk before the data lie within this many bytes.
constexpr std::size_t HEADER_SPAN = 4096;
constexpr std::size_t MOVE_BLOCK = std::size_t{8} << 20;
constexpr uint32_t DS64_SIZE = 28;  // RIFF size, data size, sample count, table length

struct File {
  int fd;
  ~File() {
    if (fd >= 0) close(fd);
  }
};

uint32_t get_le(const unsigned char *p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void put_le(std::vector<unsigned char> &out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back((unsigned char)(v >> (8 * i)));
}

void put_tag(std::vector<unsigned char> &out, const char *tag) {
  out.insert(out.end(), tag, tag + 4);
}

// 0, or -errno; a file shorter than asked gives -EIO.
int read_at(int fd, unsigned char *buffer, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t got = pread(fd, buffer, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) return -EIO;
    buffer += got;
    size -= (std::size_t)got;
    at += got;
  }
  return 0;
}

int write_at(int fd, const unsigned char *buffer, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, buffer, size, at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return -errno;
    buffer += put;
    size -= (std::size_t)put;
    at += put;
  }
  return 0;
}

// Moves bytes [from, end) of the file `by` bytes further on, the last block
// first, so that no byte is overwritten before it has been moved.
int move_up(int fd, uint64_t from, uint64_t end, uint64_t by) {
  std::vector<unsigned char> block(MOVE_BLOCK);
  for (uint64_t stop = end; stop > from;) {
    const uint64_t start = std::max<uint64_t>(from, stop > MOVE_BLOCK ? stop - MOVE_BLOCK : 0);
    const std::size_t n = (std::size_t)(stop - start);
    if (int rc = read_at(fd, block.data(), n, (off_t)start)) return rc;
    if (int rc = write_at(fd, block.data(), n, (off_t)(start + by))) return rc;
    stop = start;
  }
  return 0;
}

}  // namespace

int wav_to_rf64_if_large(const char *path) {
  File file{open(path, O_RDWR | O_CLOEXEC)};
  if (file.fd < 0) return -errno;
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return -errno;
  const uint64_t size = (uint64_t)st.st_size;
  if (size <= RIFF_LIMIT + 8) return 0;

  unsigned char head[HEADER_SPAN];
  if (int rc = read_at(file.fd, head, sizeof head, 0)) return rc;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -EINVAL;
  // The chunks before "data", "fact" left out; the frame size from "fmt ".
  std::vector<unsigned char> kept;
  uint32_t block_align = 0;
  std::size_t at = 12;
  for (;;) {
    if (at + 8 > sizeof head) return -EINVAL;
    const unsigned char *chunk = head + at;
    if (std::memcmp(chunk, "data", 4) == 0) break;
    const uint32_t length = get_le(chunk + 4, 4);
    const std::size_t whole = 8 + (std::size_t)length + (length & 1);
    if (whole > sizeof head - at) return -EINVAL;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) block_align = get_le(chunk + 20, 2);
    if (std::memcmp(chunk, "fact", 4) != 0) kept.insert(kept.end(), chunk, chunk + whole);
    at += whole;
  }
  if (block_align == 0) return -EINVAL;
  const uint64_t old_start = at + 8;  // the first byte of the samples
  const uint64_t data_size = size - old_start;
  const uint64_t new_start = 12 + 8 + DS64_SIZE + kept.size() + 8;
  if (new_start < old_start) return -EINVAL;

  std::vector<unsigned char> header;
  put_tag(header, "RF64");
  put_le(header, RIFF_LIMIT, 4);  // the sizes are in ds64
  put_tag(header, "WAVE");
  put_tag(header, "ds64");
  put_le(header, DS64_SIZE, 4);
  put_le(header, new_start + data_size - 8, 8);
  put_le(header, data_size, 8);
  put_le(header, data_size / block_align, 8);
  put_le(header, 0, 4);  // no table of further large chunks
  header.insert(header.end(), kept.begin(), kept.end());
  put_tag(header, "data");
  put_le(header, RIFF_LIMIT, 4);
  if (int rc = move_up(file.fd, old_start, size, new_start - old_start)) return rc;
  return write_at(file.fd, header.data(), header.size(), 0);
}
