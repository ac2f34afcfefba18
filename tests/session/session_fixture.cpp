/*
 * Opens sessions and model handles on the test sets, builds in-memory stereo input, runs
 * separations and copies their outputs into vectors the tests own, and compares a stem against a
 * scaled track. Samples are interleaved stereo throughout, so a vector of n floats holds n / 2
 * frames. The open and separate helpers record a failure with EXPECT rather than stopping, then
 * hand back an empty handle or result, so the caller's own ASSERT is what ends the test.
 */
#include "session/session_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/test_support.h"

namespace session_testing {

Session open_session(const std::string &set, int threads) {
  ombrelt_session_options options{};
  const std::string dir = testing_support::models(set);
  // dir is a local string, and options holds only its c_str(), which stays valid until the open
  // call returns.
  options.model_dir = dir.c_str();
  options.threads = threads;
  char error[512];
  Session s(ombrelt_session_open(&options, error, sizeof error));
  EXPECT_TRUE(s) << set << ": " << error;
  return s;
}

Models open_models(const std::string &models, int threads) {
  ombrelt_models_options options{};
  options.threads = threads;
  char error[512];
  Models m(ombrelt_models_open(models.c_str(), &options, error, sizeof error));
  EXPECT_TRUE(m) << models << ": " << error;
  return m;
}

std::vector<float> random_track(int64_t frames, float level, float spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-spread, spread);
  std::vector<float> x(2 * (size_t)frames);
  for (float &v : x) v = level + dist(rng);
  return x;
}

ombrelt_input input_of(const std::vector<float> &x) {
  ombrelt_input in{};
  in.samples = x.data();
  // The frame count is half the vector's size, e.g. 60022 floats give 30011 frames; channels and
  // rate are fixed at 2 and 44100.
  in.frames = (int64_t)x.size() / 2;
  in.channels = 2;
  in.sample_rate = 44100;
  return in;
}

Separated separate_to_list(ombrelt_session *s, const ombrelt_input &in,
                           const ombrelt_separate_options *options) {
  ombrelt_stem_list *list = nullptr;
  Separated got;
  EXPECT_EQ(ombrelt_session_separate_to_list(s, &in, options, &list, nullptr), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s);
  // After a failed separation list stays null, and the caller gets an empty Separated with no
  // names.
  if (!list) return got;
  EXPECT_EQ(list->frames, in.frames);
  for (int i = 0; i < list->count; i++) {
    got.names.push_back(list->names[i]);
    // Each stem copies 2 * frames floats; a name that appears twice keeps two entries in names but
    // only the last samples in data.
    got.data[list->names[i]].assign(list->data[i], list->data[i] + 2 * list->frames);
  }
  // The list is freed only after every stem is copied, so got owns its samples outright.
  ombrelt_session_free_stem_list(list);
  return got;
}

double channel_mean(const std::vector<float> &x) {
  double sum = 0.0;
  // Each frame adds the mean of its left and right samples, summed in double, e.g. the pair (0.1,
  // 0.3) adds 0.2.
  for (std::size_t i = 0; i < x.size(); i += 2) sum += ((double)x[i] + x[i + 1]) / 2.0;
  return sum / (double)(x.size() / 2);
}

void expect_scaled(const std::vector<float> &stem, const std::vector<float> &x, double factor,
                   double offset, const char *name, double tolerance) {
  // ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_EQ(stem.size(), x.size()) << name;
  for (std::size_t i = 0; i < x.size(); i++)
    ASSERT_NEAR(stem[i], factor * x[i] + offset, tolerance) << name << " at " << i;
}

Stems separate_file_to_memory(ombrelt_session *s, const std::string &path,
                              const ombrelt_separate_options *options) {
  ombrelt_input in{};
  in.path = path.c_str();
  ombrelt_stems *stems = nullptr;
  EXPECT_EQ(ombrelt_session_separate_to_memory(s, &in, options, &stems, nullptr),
            OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(s);
  return Stems(stems);
}

std::vector<float> output(const ombrelt_stems &stems, int index) {
  const float *data = stems.data[index];
  // An output not asked for has a null pointer and comes back as an empty vector, which the tests
  // check with empty().
  if (!data) return {};
  return std::vector<float>(data, data + 2 * stems.frames);
}

std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  // The error_code overload makes a missing dir give an empty set instead of throwing.
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    names.insert(e.path().filename().string());
  return names;
}

}  // namespace session_testing
