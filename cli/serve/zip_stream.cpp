// A stored ZIP archive laid out in open(), so that each range of it can be
// served on its own: a member's local header and the central directory are
// kept as bytes, the files' contents are read from disk when asked for.
#include "serve/zip_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// A count that reaches this value moves to the ZIP64 records.
constexpr uint16_t ZIP64_ENTRIES_MARK = 0xFFFF;
// What a 32-bit field holds for a value found in the ZIP64 records.
constexpr uint32_t IN_ZIP64 = 0xFFFFFFFFu;
constexpr uint16_t UTF8_NAMES = 1u << 11;
constexpr uint16_t VERSION_PLAIN = 20;  // stored files with UTF-8 names
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t MADE_ON_UNIX = 3u << 8;
constexpr uint32_t PLAIN_FILE_MODE = 0100644u;
constexpr std::size_t READ_BLOCK = 1u << 20;

void put16(std::string &out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string &out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

void put64(std::string &out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// The 32-bit fields of values, or the mark that sends readers to the ZIP64
// records for those from `from` on.
struct Fields {
  uint64_t from;
  bool zip64(uint64_t v) const { return v >= from; }
  uint32_t operator()(uint64_t v) const { return zip64(v) ? IN_ZIP64 : static_cast<uint32_t>(v); }
};

// The MS-DOS date and time ZIP keeps (local time, two-second steps; 1980 at
// the earliest).
struct DosTime {
  uint16_t time = 0;
  uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
};

DosTime dos_time(time_t when) {
  DosTime dos;
  tm t{};
  if (!localtime_r(&when, &t) || t.tm_year < 80 || t.tm_year > 207) return dos;
  dos.time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  dos.date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return dos;
}

std::string reason(const std::string &path) {
  return "cannot read " + path + ": " + std::strerror(errno);
}

// Reads the whole of fd for its length and CRC-32.
bool measure(int fd, const std::string &path, uint64_t &size, uint32_t &crc, std::string &error) {
  std::string block(READ_BLOCK, '\0');
  uLong sum = crc32(0L, Z_NULL, 0);
  size = 0;
  while (true) {
    ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = reason(path);
      return false;
    }
    if (n == 0) break;
    sum = crc32(sum, reinterpret_cast<const Bytef *>(block.data()), static_cast<uInt>(n));
    size += static_cast<uint64_t>(n);
  }
  crc = static_cast<uint32_t>(sum);
  return true;
}

// The ZIP64 extra field with the values whose 32-bit fields hold the mark,
// in the order readers take them; "" when none does.
std::string zip64_extra(const Fields &field32, uint64_t size, const uint64_t *offset) {
  std::string values;
  if (field32.zip64(size)) {
    put64(values, size);  // uncompressed
    put64(values, size);  // compressed: stored as it is
  }
  if (offset && field32.zip64(*offset)) put64(values, *offset);
  if (values.empty()) return values;
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, static_cast<uint16_t>(values.size()));
  return extra + values;
}

}  // namespace

bool ZipStream::open(std::vector<ZipEntry> entries, std::string &error) {
  members_.clear();
  central_.clear();
  const Fields field32{zip64_from_};
  uint64_t offset = 0;
  std::string directory;
  for (ZipEntry &entry : entries) {
    if (entry.name.size() > 0xFFFF) {
      error = "name too long for a ZIP archive: " + entry.name;
      return false;
    }
    int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = reason(entry.path);
      return false;
    }
    Member m;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) error = reason(entry.path);
    ok = ok && measure(fd, entry.path, m.size, m.crc, error);
    ::close(fd);
    if (!ok) return false;
    const DosTime when = dos_time(st.st_mtime);
    m.header_offset = offset;

    const std::string local_extra = zip64_extra(field32, m.size, nullptr);
    const uint16_t needs = local_extra.empty() ? VERSION_PLAIN : VERSION_ZIP64;
    std::string &local = m.local_header;
    put32(local, 0x04034b50);
    put16(local, needs);
    put16(local, UTF8_NAMES);
    put16(local, 0);  // stored
    put16(local, when.time);
    put16(local, when.date);
    put32(local, m.crc);
    put32(local, field32(m.size));
    put32(local, field32(m.size));
    put16(local, static_cast<uint16_t>(entry.name.size()));
    put16(local, static_cast<uint16_t>(local_extra.size()));
    local += entry.name + local_extra;

    const std::string central_extra = zip64_extra(field32, m.size, &m.header_offset);
    const uint16_t central_needs = central_extra.empty() ? VERSION_PLAIN : VERSION_ZIP64;
    put32(directory, 0x02014b50);
    put16(directory, MADE_ON_UNIX | central_needs);
    put16(directory, central_needs);
    put16(directory, UTF8_NAMES);
    put16(directory, 0);
    put16(directory, when.time);
    put16(directory, when.date);
    put32(directory, m.crc);
    put32(directory, field32(m.size));
    put32(directory, field32(m.size));
    put16(directory, static_cast<uint16_t>(entry.name.size()));
    put16(directory, static_cast<uint16_t>(central_extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, PLAIN_FILE_MODE << 16);
    put32(directory, field32(m.header_offset));
    directory += entry.name + central_extra;

    offset += local.size() + m.size;
    m.entry = std::move(entry);
    members_.push_back(std::move(m));
  }

  central_offset_ = offset;
  const uint64_t count = members_.size();
  const uint64_t directory_size = directory.size();
  const bool zip64 =
      count >= ZIP64_ENTRIES_MARK || field32.zip64(directory_size) || field32.zip64(offset);
  central_ = std::move(directory);
  if (zip64) {
    const uint64_t record_offset = central_offset_ + directory_size;
    put32(central_, 0x06064b50);  // ZIP64 end of central directory record
    put64(central_, 44);          // its size after this field
    put16(central_, MADE_ON_UNIX | VERSION_ZIP64);
    put16(central_, VERSION_ZIP64);
    put32(central_, 0);  // this disk
    put32(central_, 0);  // the directory's disk
    put64(central_, count);
    put64(central_, count);
    put64(central_, directory_size);
    put64(central_, central_offset_);
    put32(central_, 0x07064b50);  // its locator
    put32(central_, 0);
    put64(central_, record_offset);
    put32(central_, 1);  // disks
  }
  put32(central_, 0x06054b50);  // end of central directory record
  put16(central_, 0);
  put16(central_, 0);
  const uint16_t count16 = count >= ZIP64_ENTRIES_MARK ? 0xFFFF : static_cast<uint16_t>(count);
  put16(central_, count16);
  put16(central_, count16);
  put32(central_, field32(directory_size));
  put32(central_, field32(central_offset_));
  put16(central_, 0);  // comment
  return true;
}

uint64_t ZipStream::size() const { return central_offset_ + central_.size(); }

namespace {

// Copies what of [from, from + bytes.size()) lies in [offset, offset + length).
std::size_t copy_part(const std::string &bytes, uint64_t from, uint64_t offset, char *buffer,
                      std::size_t length) {
  if (offset < from || offset >= from + bytes.size()) return 0;
  const std::size_t at = static_cast<std::size_t>(offset - from);
  const std::size_t n = std::min(length, bytes.size() - at);
  std::memcpy(buffer, bytes.data() + at, n);
  return n;
}

}  // namespace

bool ZipStream::read_at(uint64_t offset, char *buffer, std::size_t length, std::size_t &copied,
                        std::string &error) const {
  copied = 0;
  for (const Member &m : members_) {
    if (copied == length) return true;
    const uint64_t data_offset = m.header_offset + m.local_header.size();
    const uint64_t at = offset + copied;
    std::size_t n = copy_part(m.local_header, m.header_offset, at, buffer + copied, length - copied);
    copied += n;
    const uint64_t data_at = at + n;
    if (copied == length || data_at < data_offset || data_at >= data_offset + m.size) continue;
    // The file's part: read now, from a file that must still be as it was.
    const std::string &path = m.entry.path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = reason(path);
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = reason(path);
      ::close(fd);
      return false;
    }
    const auto changed = [&] {
      if (fstat(fd, &st) != 0) st.st_size = 0;
      error = path + " changed size since the archive was made (" + std::to_string(m.size) +
              " bytes then, " + std::to_string(st.st_size) + " now)";
      ::close(fd);
      return false;
    };
    if (static_cast<uint64_t>(st.st_size) != m.size) return changed();
    uint64_t in_file = data_at - data_offset;
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(length - copied, m.size - in_file));
    while (want > 0) {
      ssize_t got = pread(fd, buffer + copied, want, static_cast<off_t>(in_file));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = reason(path);
        ::close(fd);
        return false;
      }
      if (got == 0) return changed();  // cut short since the fstat
      copied += static_cast<std::size_t>(got);
      in_file += static_cast<uint64_t>(got);
      want -= static_cast<std::size_t>(got);
    }
    ::close(fd);
  }
  if (copied < length)
    copied += copy_part(central_, central_offset_, offset + copied, buffer + copied, length - copied);
  return true;
}
