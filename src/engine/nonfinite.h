// What the engine does with a NaN or an infinity in its input.
#pragma once

#include <cmath>
#include <cstdint>

// A NaN or an infinity would spread through every frame that holds it and
// leave those frames silent or undefined in every stem: such a sample is
// taken as silence. Returns the stereo samples among `count` that held one,
// so that the caller can say so.
inline int64_t silence_nonfinite(float *samples, int64_t count) {
  int64_t found = 0;
  for (int64_t n = 0; n < count; n++) {
    float *pair = samples + 2 * n;
    if (std::isfinite(pair[0]) && std::isfinite(pair[1])) continue;
    if (!std::isfinite(pair[0])) pair[0] = 0.0f;
    if (!std::isfinite(pair[1])) pair[1] = 0.0f;
    found++;
  }
  return found;
}
