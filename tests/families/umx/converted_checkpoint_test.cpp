// Checkpoints written by PyTorch, converted by tools/umx/convert_checkpoint.py
// at build time, run through the library's own model call: their outputs
// must be those of the NumPy reference forward pass (computed at build time
// from the same checkpoints by tests/families/umx/make_expected_blocks.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "families/umx/umx_models.h"
#include "frame/frame.h"
#include "ombrelt.h"

namespace {

// The tolerance is relative to the case's peak: a peak of 50 allows an absolute error of 0.005.
constexpr double TOLERANCE = 1e-4;  // of the largest expected magnitude

// Reads exactly MODEL_BLOCK_FLOATS raw floats. A short or missing file records a non-fatal
// failure, and the floats it never filled stay zero.
std::vector<float> read_block(const std::string &path) {
  std::vector<float> block(MODEL_BLOCK_FLOATS);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char *>(block.data()), (std::streamsize)(block.size() * sizeof(float)));
  EXPECT_EQ(f.gcount(), (std::streamsize)(block.size() * sizeof(float))) << path;
  return block;
}

// Takes one case name per line and skips blank lines. A missing file yields no names, which the
// test rejects.
std::vector<std::string> case_names() {
  std::ifstream f(std::string(OMBRELT_UMX_BLOCKS) + "/cases.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(f, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

TEST(ConvertedCheckpoint, EveryStemMatchesTheReferenceForwardPass) {
  // Cleaning up first means init loads this set even if another set is still loaded.
  ombrelt_cleanup();
  ASSERT_EQ(ombrelt_init(OMBRELT_UMX_MODELS), 0) << g_err;
  const std::vector<std::string> names = case_names();
  ASSERT_FALSE(names.empty());
  double worst = 0.0;
  for (const std::string &name : names) {
    const std::string base = std::string(OMBRELT_UMX_BLOCKS) + "/" + name;
    const std::vector<float> in = read_block(base + ".input.f32");
    const std::vector<float> expected = read_block(base + ".expected.f32");
    double peak = 0.0;
    for (float v : expected) peak = std::max(peak, (double)std::fabs(v));
    for (int s = 0; s < N_STEMS; s++) {
      SCOPED_TRACE(name + ", " + OUTPUT_NAMES[s]);
      // The NaN fill makes any float the model leaves unwritten fail the comparison.
      std::vector<float> out(MODEL_BLOCK_FLOATS, NAN);
      ASSERT_EQ(run_stem_model(umx_process_sessions()[s], in.data(), out.data(), ENGINE_CONTEXTS), 0) << g_err;
      double error = 0.0;
      long at = 0;
      for (long i = 0; i < MODEL_BLOCK_FLOATS; i++) {
        double d = std::fabs((double)out[i] - expected[i]);
        // A NaN difference fails every comparison, so it is taken and stored as INFINITY. No later
        // finite difference can then replace it, and the tolerance check fails.
        if (!(d <= error)) {  // NaN counts as the worst
          error = std::isnan(d) ? INFINITY : d;
          at = i;
        }
      }
      EXPECT_LE(error, TOLERANCE * peak)
          << "float " << at << ": " << out[at] << " instead of " << expected[at];
      // A silent case (peak 0) is left out of the ratio, so nothing is divided by zero.
      if (peak > 0) worst = std::max(worst, error / peak);
      std::printf("%s %s: peak %.6g, max error %.3g (%.3g of the peak)\n", name.c_str(),
                  OUTPUT_NAMES[s], peak, error, peak > 0 ? error / peak : 0.0);
    }
  }
  // The worst error-to-peak ratio over all cases and stems goes into the test report.
  RecordProperty("max_error_of_peak", std::to_string(worst));
  ombrelt_cleanup();
}

}  // namespace
