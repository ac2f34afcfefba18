// What the session tests share: sessions that close themselves, separations
// into memory, and a look at what a directory holds.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ombrelt_session.h"

namespace session_testing {

struct SessionCloser {
  void operator()(ombrelt_session *s) const { ombrelt_session_close(s); }
};
using Session = std::unique_ptr<ombrelt_session, SessionCloser>;

struct StemsFreer {
  void operator()(ombrelt_stems *s) const { ombrelt_session_free_stems(s); }
};
using Stems = std::unique_ptr<ombrelt_stems, StemsFreer>;

// A session on the test model set `set`; fails the test when it cannot open.
Session open_session(const std::string &set, int threads = 0);

struct ModelsReleaser {
  void operator()(ombrelt_models *m) const { ombrelt_models_release(m); }
};
using Models = std::unique_ptr<ombrelt_models, ModelsReleaser>;

// A models handle on `models` (a folder, or several joined by '+'); fails
// the test when it cannot open.
Models open_models(const std::string &models, int threads = 0);

// Stereo noise of `frames` frames, level + a uniform spread around it, the
// same for the same seed.
std::vector<float> random_track(int64_t frames, float level, float spread, unsigned seed);

// Samples in memory as a separation's input.
ombrelt_input input_of(const std::vector<float> &x);

// The outputs of a separation into a stem list, as name -> samples, and
// their names in the list's order.
struct Separated {
  std::vector<std::string> names;
  std::map<std::string, std::vector<float>> data;
};
// Separates in into a list; fails the test (and gives nothing) on failure.
Separated separate_to_list(ombrelt_session *s, const ombrelt_input &in,
                           const ombrelt_separate_options *options = nullptr);

// Separates the file at path into memory; fails the test on failure.
Stems separate_file_to_memory(ombrelt_session *s, const std::string &path,
                              const ombrelt_separate_options *options = nullptr);

// One output of stems as a vector (empty when it was not asked for).
std::vector<float> output(const ombrelt_stems &stems, int index);

// The mean of the channel mean (left + right) / 2 of interleaved stereo x:
// the level that the families scaling the track by it take out.
double channel_mean(const std::vector<float> &x);

// stem == factor * x + offset, sample for sample, within tolerance; fails
// the test (naming `name` and the sample) where it is not.
void expect_scaled(const std::vector<float> &stem, const std::vector<float> &x, double factor,
                   double offset, const char *name, double tolerance = 2e-5);

// The names in dir, hidden ones included; empty when dir does not exist.
std::set<std::string> entries(const std::string &dir);

}  // namespace session_testing
