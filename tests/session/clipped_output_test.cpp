// A 16- or 24-bit stem whose samples went beyond full scale says how many
// were clipped, one warning per stem; float files keep such samples and say
// nothing, and neither does a quiet input.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/test_support.h"

namespace {

using session_testing::open_session;
using testing_support::TempDir;

constexpr const char *NAMES[] = {"vocals", "other", "bass", "drums", "instrumental"};

// Two seconds of stereo tones whose peak is `peak`. With the stem_gains set
// (stem i multiplies by i + 1, the instrumental mix the sum of three) the
// stems peak at 1, 2, 3, 4 and 9 times that.
std::vector<float> tones(float peak) {
  std::vector<float> s(2 * 88200);
  for (std::size_t n = 0; n < s.size() / 2; n++) {
    s[2 * n] = peak * std::sin(0.0628f * (float)n);
    s[2 * n + 1] = peak * std::cos(0.0311f * (float)n);
  }
  return s;
}

// The bytes of the data chunk of a WAV file.
std::string wav_data(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(f), {}};
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return {};
}

// How many samples of a 16- or 24-bit WAV file are at full scale.
int64_t full_scale_samples(const std::string &path, int bits) {
  const std::string data = wav_data(path);
  const int width = bits / 8;
  const int64_t top = (int64_t{1} << (bits - 1)) - 1;
  int64_t count = 0;
  for (std::size_t at = 0; at + width <= data.size(); at += width) {
    int32_t v = 0;
    std::memcpy(reinterpret_cast<char *>(&v) + (4 - width), data.data() + at, width);
    v >>= 8 * (4 - width);  // sign-extended, little-endian host
    count += v == top || v == -top;
  }
  return count;
}

// The samples of a float WAV file beyond full scale, and those that an
// integer format of `bits` rounds to full scale while within it (scaled in
// float and rounded to the nearest, as the writer does).
struct FloatCounts {
  int64_t beyond = 0, rounded_up = 0;
};
FloatCounts float_counts(const std::string &path, int bits) {
  const std::string data = wav_data(path);
  const float top = (float)((1 << (bits - 1)) - 1);
  FloatCounts counts;
  for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
    float x = 0;
    std::memcpy(&x, data.data() + at, 4);
    const float a = std::fabs(x);
    counts.beyond += a > 1.0f;
    counts.rounded_up += a <= 1.0f && std::lrintf(a * top) == (long)top;
  }
  return counts;
}

struct Separation {
  std::map<std::string, std::string> paths;
  std::vector<std::string> warnings;
};

Separation separate(ombrelt_session *s, const std::vector<float> &samples, ombrelt_format format,
                    const std::string &out) {
  ombrelt_input in{};
  in.samples = samples.data();
  in.frames = (int64_t)samples.size() / 2;
  in.channels = 2;
  in.sample_rate = 44100;
  ombrelt_separate_options o{};
  o.out_dir = out.c_str();
  o.base_name = "loud";
  o.format = format;
  const char *json = nullptr;
  Separation result;
  EXPECT_EQ(ombrelt_session_separate(s, &in, &o, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s);
  if (!json) return result;
  yyjson_doc *doc = yyjson_read(json, std::strlen(json), 0);
  yyjson_val *root = yyjson_doc_get_root(doc);
  for (const char *name : NAMES)
    if (yyjson_val *path = yyjson_obj_get(root, name)) result.paths[name] = yyjson_get_str(path);
  yyjson_val *warning = nullptr;
  yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_obj_get(root, "warnings"));
  while ((warning = yyjson_arr_iter_next(&it))) result.warnings.push_back(yyjson_get_str(warning));
  yyjson_doc_free(doc);
  return result;
}

std::string clipped_warning(const char *stem, int64_t n, int bits) {
  return std::string(stem) + ": " + std::to_string(n) + (n == 1 ? " sample" : " samples") +
         " exceeded full scale and " + (n == 1 ? "was" : "were") + " clipped (" +
         std::to_string(bits) + "-bit; left and right counted separately)";
}

TEST(SessionClippedOutput, CountsTheClippedSamplesOfEachStem) {
  auto s = open_session("stem_gains");
  TempDir tmp;
  const std::vector<float> loud = tones(0.4f);
  // The float stems hold the samples before any clipping.
  const Separation floats = separate(s.get(), loud, OMBRELT_FORMAT_WAV32F, tmp / "f32");
  EXPECT_TRUE(floats.warnings.empty()) << floats.warnings.front();
  ASSERT_EQ(floats.paths.size(), 5u);

  const struct {
    ombrelt_format format;
    int bits;
    bool wav;
  } cases[] = {
      {OMBRELT_FORMAT_WAV16, 16, true},
      {OMBRELT_FORMAT_WAV24, 24, true},
      {OMBRELT_FORMAT_FLAC16, 16, false},
      {OMBRELT_FORMAT_FLAC24, 24, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bits);
    SCOPED_TRACE(c.wav ? "wav" : "flac");
    const std::string out = tmp / ("out" + std::to_string(c.format));
    const Separation ints = separate(s.get(), loud, c.format, out);
    std::vector<std::string> expected;
    for (const char *stem : NAMES) {
      SCOPED_TRACE(stem);
      const FloatCounts counts = float_counts(floats.paths.at(stem), c.bits);
      if (counts.beyond > 0) expected.push_back(clipped_warning(stem, counts.beyond, c.bits));
      if (c.wav) {
        EXPECT_EQ(full_scale_samples(ints.paths.at(stem), c.bits),
                  counts.beyond + counts.rounded_up);
      }
    }
    // Vocals and other stay within full scale (0.4 and 0.8), the rest not.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(ints.warnings, expected);
  }
}

TEST(SessionClippedOutput, QuietInputWarnsOfNothing) {
  auto s = open_session("stem_gains");
  TempDir tmp;
  // The instrumental mix peaks at 0.9.
  const Separation quiet = separate(s.get(), tones(0.1f), OMBRELT_FORMAT_WAV16, tmp / "out");
  EXPECT_EQ(quiet.paths.size(), 5u);
  EXPECT_TRUE(quiet.warnings.empty()) << quiet.warnings.front();
}

}  // namespace
