/*
 * Implements the shared test helpers: fixture paths built from the compile-time roots
 * OMBRELT_TEST_MEDIA and OMBRELT_TEST_MODELS, a mkdtemp-made directory removed recursively when it
 * goes, capture of a shell command's output, and WAV files. The WAV writer and reader share the
 * little-endian byte helpers in the anonymous namespace. The reader reports problems as gtest
 * failures rather than throwing, and returns whatever it had parsed by then.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace testing_support {

std::string media(const std::string &name) { return std::string(OMBRELT_TEST_MEDIA) + "/" + name; }

std::string models(const std::string &set) { return std::string(OMBRELT_TEST_MODELS) + "/" + set; }

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX with a unique suffix.
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrelt-test-XXXXXX").string();
  // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy rather
  // than the string's own buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // No test can go on without its directory, so failure aborts the whole run.
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string output_of(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

namespace {

void put_u32(std::ofstream &f, uint32_t v) {
  // RIFF fields are little-endian whatever the host's byte order: lowest byte first.
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                        (unsigned char)(v >> 24)};
  f.write(reinterpret_cast<const char *>(b), 4);
}

void put_u16(std::ofstream &f, uint16_t v) {
  unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
  f.write(reinterpret_cast<const char *>(b), 2);
}

uint32_t get_u32(const unsigned char *p) {
  // p[3] is widened before the shift so that a high byte of 0x80 or more does not shift into the
  // sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint16_t get_u16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

}  // namespace

void write_float_wav(const std::string &path, const std::vector<float> &samples, int channels,
                     int rate) {
  std::ofstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << path;
  // For example, 1000 stereo frames are 2000 floats, so 8000 bytes.
  uint32_t data_bytes = (uint32_t)(samples.size() * sizeof(float));
  f.write("RIFF", 4);
  // The RIFF size counts everything after its own field: 4 ("WAVE") + 8 + 16 (fmt chunk) + 8 (data
  // header) = 36, plus the data, so 8036 in the example above.
  put_u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);
  put_u16(f, 3);  // IEEE float
  put_u16(f, (uint16_t)channels);
  put_u32(f, (uint32_t)rate);
  // Byte rate: 44100 Hz stereo gives 44100 * 2 * 4 = 352800.
  put_u32(f, (uint32_t)(rate * channels * 4));
  put_u16(f, (uint16_t)(channels * 4));
  put_u16(f, 32);
  f.write("data", 4);
  put_u32(f, data_bytes);
  f.write(reinterpret_cast<const char *>(samples.data()), data_bytes);
}

Wav16 read_wav16(const std::string &path) {
  Wav16 out;
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
  EXPECT_GE(bytes.size(), 12u) << path;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    ADD_FAILURE() << path << " is not a RIFF/WAVE file";
    return out;
  }
  // The RIFF size excludes the 8 bytes of "RIFF" and the size field itself.
  EXPECT_EQ(get_u32(bytes.data() + 4), bytes.size() - 8) << path << ": RIFF size";
  bool have_fmt = false, have_data = false;
  for (size_t pos = 12; pos + 8 <= bytes.size();) {
    const unsigned char *chunk = bytes.data() + pos;
    uint32_t size = get_u32(chunk + 4);
    // Checked before touching the chunk's body, so a corrupt size cannot read past the buffer.
    if (pos + 8 + size > bytes.size()) {
      ADD_FAILURE() << path << ": chunk runs past the end of the file";
      return out;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      EXPECT_EQ(get_u16(chunk + 8), 1) << path << ": not PCM";
      out.channels = get_u16(chunk + 10);
      out.rate = (int)get_u32(chunk + 12);
      out.bits = get_u16(chunk + 22);
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Two bytes per 16-bit sample; an odd trailing byte is dropped.
      out.samples.resize(size / 2);
      if (!out.samples.empty()) std::memcpy(out.samples.data(), chunk + 8, out.samples.size() * 2);
      have_data = true;
    }
    // RIFF pads each odd-sized chunk with one byte, so the next chunk starts at an even offset.
    pos += 8 + size + (size & 1);
  }
  EXPECT_TRUE(have_fmt && have_data) << path << ": fmt or data chunk missing";
  return out;
}

}  // namespace testing_support
