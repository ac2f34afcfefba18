// A ZIP archive of finished stem files, served as one download. The files
// are stored as they are (WAV hardly compresses), so the archive's length
// is known before the first byte goes out; ZIP64 records are used where a
// file or an offset passes 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
  std::string name;  // the name inside the archive (UTF-8, no folders)
  std::string path;  // the file on disk
};

class ZipStream {
 public:
  // Reads each file once for its size and CRC-32. false with the reason
  // ("cannot read <path>: <system's reason>") when one cannot be read.
  bool open(std::vector<ZipEntry> entries, std::string &error);
  // Sizes and offsets from `bytes` on go to the ZIP64 records (by default
  // 0xFFFFFFFF, the first value the 32-bit fields cannot hold). Lowering it
  // before open() lets a test check those records on small files.
  void set_zip64_from(uint64_t bytes) { zip64_from_ = bytes; }
  // The archive's exact length in bytes.
  uint64_t size() const;
  // Copies the archive's bytes [offset, offset + length) (cut at its end)
  // into buffer; sets `copied`. false with the reason when a file cannot be
  // read or has changed size since open().
  bool read_at(uint64_t offset, char *buffer, std::size_t length, std::size_t &copied,
               std::string &error) const;

 private:
  struct Member {
    ZipEntry entry;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint64_t header_offset = 0;  // of its local header in the archive
    std::string local_header;    // the bytes of that header, its data following
  };
  std::vector<Member> members_;
  std::string central_;   // the central directory and the end records
  uint64_t central_offset_ = 0;
  uint64_t zip64_from_ = 0xFFFFFFFFu;
};
