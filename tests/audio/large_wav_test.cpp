// WAV stems of any length: one whose data passes 4 GiB, more than a RIFF
// header's 32-bit sizes can say, is completed as RF64, which FFmpeg reads
// to its last sample; a small one stays the plain WAV file it always was,
// byte for byte.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

extern "C" {
#include <libavformat/version.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "frame/frame.h"
#include "support/scratch_mount.h"
#include "support/test_support.h"

namespace {

using testing_support::output_of;
using testing_support::ScratchMount;
using testing_support::TempDir;

std::vector<unsigned char> bytes_of(const std::string &path, size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  std::vector<unsigned char> bytes;
  char c;
  while (bytes.size() < limit && f.get(c)) bytes.push_back((unsigned char)c);
  return bytes;
}

uint64_t le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

void put(std::vector<unsigned char> &out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out.push_back((unsigned char)(v >> (8 * i)));
}

void put(std::vector<unsigned char> &out, const char *text, size_t n) {
  out.insert(out.end(), text, text + n);
}

// 2^29 float frames are exactly 4 GiB of data; a few blocks more pass it.
constexpr int BLOCK = 1 << 20;
constexpr int64_t LARGE_FRAMES = (int64_t{1} << 29) + 3 * BLOCK;
constexpr uint64_t GIB = uint64_t{1} << 30;

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
uint64_t memory_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  uint64_t kib = 0;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return 0;
}

// Where the file goes: a tmpfs when memory allows, which takes seconds
// where a disk takes a minute, else the temporary directory when it has
// the room; empty, with the reason in why, when neither will do.
std::string large_file_dir(const TempDir &tmp, std::unique_ptr<ScratchMount> &mount,
                           std::string &why) {
  const std::string dir = tmp / "disk";
  std::filesystem::create_directory(dir);
  if (memory_available() > 8 * GIB) {
    mount = std::make_unique<ScratchMount>(dir, "size=4400m");
    if (mount->mounted()) return dir;
    why = mount->why() + "; ";
  }
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) {
    why += "statvfs failed";
    return "";
  }
  const uint64_t room = (uint64_t)fs.f_bavail * fs.f_frsize;
  if (room >= 5 * GIB) return dir;
  why += "a stem past 4 GiB needs 5 GiB free in " + dir + ", " + std::to_string(room >> 20) +
         " MiB are";
  return "";
}

TEST(LargeWav, PastFourGibibytesIsRf64ThatReadsToTheEnd) {
  TempDir tmp;
  std::unique_ptr<ScratchMount> mount;
  std::string why;
  const std::string dir = large_file_dir(tmp, mount, why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string path = dir + "/long.wav";
  std::vector<float> block(2 * (size_t)BLOCK, 0.0f);
  AudioOut w;
  ASSERT_EQ(audio_out_open(&w, path.c_str(), AudioFormat::WAV32F), 0) << g_err;
  for (int64_t done = 0; done < LARGE_FRAMES; done += BLOCK) {
    if (done + BLOCK == LARGE_FRAMES)  // the last block tells left from right
      for (int n = 0; n < BLOCK; n++) block[2 * n] = 0.25f, block[2 * n + 1] = -0.5f;
    ASSERT_EQ(audio_out_write(&w, block.data(), BLOCK), 0) << g_err;
  }
  ASSERT_EQ(audio_out_finish(&w), 0) << g_err;

  const std::vector<unsigned char> head = bytes_of(path, 256);
  ASSERT_EQ(head.size(), 256u);
  const uint64_t data_size = (uint64_t)LARGE_FRAMES * 8;
  const uint64_t file_size = std::ifstream(path, std::ios::binary | std::ios::ate).tellg();
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
  EXPECT_EQ(le(&head[4], 4), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
  EXPECT_EQ(le(&head[20], 8), file_size - 8);
  EXPECT_EQ(le(&head[28], 8), data_size);
  EXPECT_EQ(le(&head[36], 8), (uint64_t)LARGE_FRAMES);

  // An independent reader: the length from the header, and the last samples
  // where they belong.
  const std::string probe = output_of("ffprobe -v error -show_entries stream=duration_ts -of "
                                      "default=nw=1:nk=1 '" + path + "'");
  EXPECT_EQ(probe, std::to_string(LARGE_FRAMES) + "\n");
  const std::string tail =
      output_of("ffmpeg -v error -sseof -0.01 -i '" + path + "' -f f32le - 2>/dev/null");
  ASSERT_GE(tail.size(), 8u);
  std::vector<float> last(tail.size() / 4);
  std::memcpy(last.data(), tail.data(), last.size() * 4);
  EXPECT_EQ(last[last.size() - 2], 0.25f);
  EXPECT_EQ(last.back(), -0.5f);
  std::remove(path.c_str());
}

// A small 16-bit file is the RIFF file the writer has always made: the
// format, the media library's name in a LIST chunk, the samples; nothing
// reserved for a larger header.
TEST(LargeWav, SmallWav16StaysPlainRiffByteForByte) {
  TempDir tmp;
  const std::string path = tmp / "short.wav";
  const std::vector<float> samples = {0.5f, -0.5f, 1.0f, -1.0f, 0.0f, 0.25f};
  AudioOut w;
  ASSERT_EQ(audio_out_open(&w, path.c_str(), AudioFormat::WAV16), 0) << g_err;
  ASSERT_EQ(audio_out_write(&w, samples.data(), 3), 0) << g_err;
  ASSERT_EQ(audio_out_finish(&w), 0) << g_err;

  const char ident[] = LIBAVFORMAT_IDENT;  // with its NUL
  const size_t isft = sizeof ident + (sizeof ident & 1);
  std::vector<unsigned char> chunks;
  put(chunks, "WAVE", 4);
  put(chunks, "fmt ", 4);
  put(chunks, 16, 4);
  put(chunks, 1, 2);  // PCM
  put(chunks, 2, 2);
  put(chunks, 44100, 4);
  put(chunks, 44100 * 4, 4);
  put(chunks, 4, 2);
  put(chunks, 16, 2);
  put(chunks, "LIST", 4);
  put(chunks, 4 + 8 + isft, 4);
  put(chunks, "INFOISFT", 8);
  put(chunks, sizeof ident, 4);
  put(chunks, ident, sizeof ident);
  if (isft != sizeof ident) chunks.push_back(0);
  put(chunks, "data", 4);
  put(chunks, 12, 4);
  for (int16_t s : {16384, -16384, 32767, -32767, 0, 8192}) put(chunks, (uint16_t)s, 2);
  std::vector<unsigned char> expected;
  put(expected, "RIFF", 4);
  put(expected, chunks.size(), 4);
  expected.insert(expected.end(), chunks.begin(), chunks.end());
  EXPECT_EQ(bytes_of(path), expected);
}

}  // namespace
