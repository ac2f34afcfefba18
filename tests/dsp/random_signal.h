// The test signal of the transform tests: uniform noise in [-1, 1), the
// same for a seed on every run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

inline std::vector<float> random_signal(int64_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float &v : x) v = dist(rng);
  return x;
}
