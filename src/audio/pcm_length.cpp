// Reading the data chunk's size from a PCM container's header.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "audio/pcm_length.h"

namespace {

// Chunks before the data (fmt, fact, LIST, bext, JUNK, iXML...) seldom
// number more than a handful; a walk that has not met the data by then is
// in a file that is not what its first bytes claim.
constexpr int MAX_CHUNKS = 256;
constexpr int64_t UNKNOWN = -1;

struct Reader {
  int fd = -1;
  int64_t size = 0;
  ~Reader() {
    if (fd >= 0) close(fd);
  }
  // Exactly n bytes at `at`, or false.
  bool read(int64_t at, unsigned char *out, std::size_t n) const {
    if (at < 0 || at > size || (int64_t)n > size - at) return false;
    while (n > 0) {
      const ssize_t got = pread(fd, out, n, (off_t)at);
      if (got <= 0) return false;
      out += got;
      n -= (std::size_t)got;
      at += got;
    }
    return true;
  }
};

uint64_t le(const unsigned char *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

uint64_t be(const unsigned char *p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

// RIFF, RIFX (big-endian sizes), RF64 and BW64 (the data size in "ds64"
// when the chunk's own says all ones).
int64_t wav_data_bytes(const Reader &r, const unsigned char *head) {
  const bool big = std::memcmp(head, "RIFX", 4) == 0;
  const bool wide = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  uint64_t ds64_data = 0;
  int64_t at = 12;
  for (int i = 0; i < MAX_CHUNKS; i++) {
    unsigned char chunk[8];
    if (!r.read(at, chunk, sizeof chunk)) return UNKNOWN;
    const uint64_t length = big ? be(chunk + 4, 4) : le(chunk + 4, 4);
    // ds64: the RIFF size, then the data size, 64 bits each.
    unsigned char sizes[16];
    if (wide && !std::memcmp(chunk, "ds64", 4) && r.read(at + 8, sizes, sizeof sizes))
      ds64_data = le(sizes + 8, 8);
    if (!std::memcmp(chunk, "data", 4)) {
      if (wide && length == 0xFFFFFFFFu)
        return ds64_data && ds64_data < (uint64_t)INT64_MAX ? (int64_t)ds64_data : UNKNOWN;
      return length == 0 || length == 0xFFFFFFFFu ? UNKNOWN : (int64_t)length;
    }
    at += 8 + (int64_t)length + (int64_t)(length & 1);
  }
  return UNKNOWN;
}

// Sony Wave64: 16-byte GUIDs for names, 64-bit sizes that count the chunk's
// own 24-byte header, chunks aligned to 8 bytes.
constexpr unsigned char W64_RIFF[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char W64_DATA[16] = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

int64_t w64_data_bytes(const Reader &r) {
  int64_t at = 40;  // past the riff GUID, its size and the wave GUID
  for (int i = 0; i < MAX_CHUNKS; i++) {
    unsigned char chunk[24];
    if (!r.read(at, chunk, sizeof chunk)) return UNKNOWN;
    const uint64_t length = le(chunk + 16, 8);
    if (length < 24 || length > (uint64_t)INT64_MAX / 2) return UNKNOWN;
    if (std::memcmp(chunk, W64_DATA, 16) == 0) return length == 24 ? UNKNOWN : (int64_t)length - 24;
    at += (int64_t)((length + 7) & ~uint64_t{7});
  }
  return UNKNOWN;
}

// CAF: big-endian 64-bit sizes; the data chunk starts with a 4-byte edit
// count, and a size of -1 leaves it open.
int64_t caf_data_bytes(const Reader &r) {
  int64_t at = 8;
  for (int i = 0; i < MAX_CHUNKS; i++) {
    unsigned char chunk[12];
    if (!r.read(at, chunk, sizeof chunk)) return UNKNOWN;
    const uint64_t length = be(chunk + 4, 8);
    if (length > (uint64_t)INT64_MAX / 2) return UNKNOWN;
    if (std::memcmp(chunk, "data", 4) == 0) return length <= 4 ? UNKNOWN : (int64_t)length - 4;
    at += 12 + (int64_t)length;
  }
  return UNKNOWN;
}

int64_t data_bytes(const Reader &r) {
  unsigned char head[16];
  if (!r.read(0, head, sizeof head)) return UNKNOWN;
  if ((!std::memcmp(head, "RIFF", 4) || !std::memcmp(head, "RIFX", 4) ||
       !std::memcmp(head, "RF64", 4) || !std::memcmp(head, "BW64", 4)) &&
      !std::memcmp(head + 8, "WAVE", 4))
    return wav_data_bytes(r, head);
  if (!std::memcmp(head, W64_RIFF, 16)) return w64_data_bytes(r);
  if (!std::memcmp(head, "caff", 4)) return caf_data_bytes(r);
  return UNKNOWN;
}

}  // namespace

double pcm_stated_duration_s(const char *path, const AVStream *st) {
  const AVCodecParameters *par = st->codecpar;
  // Uncompressed samples only, whose bytes give their number; the codec ids
  // of PCM run up to those of ADPCM.
  if (par->codec_id < AV_CODEC_ID_FIRST_AUDIO || par->codec_id >= AV_CODEC_ID_ADPCM_IMA_QT)
    return 0.0;
  const int bits = av_get_exact_bits_per_sample(par->codec_id);
  const int64_t frame_bytes = (int64_t)bits / 8 * par->ch_layout.nb_channels;
  if (bits % 8 != 0 || frame_bytes < 1 || par->sample_rate < 1) return 0.0;

  Reader r;
  r.fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (r.fd < 0 || fstat(r.fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0.0;
  r.size = info.st_size;
  const int64_t bytes = data_bytes(r);
  if (bytes <= 0) return 0.0;
  return (double)(bytes / frame_bytes) / par->sample_rate;
}
