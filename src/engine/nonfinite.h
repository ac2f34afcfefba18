// What the engine does with input samples that carry no usable level: a NaN,
// an infinity, or a finite value too large for the float arithmetic of the
// transforms and the models.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Full scale is 1. A float carries up to 3.4e38, but a 4096-point frame's
// power reaches (4096 |x|)^2, which overflows beyond |x| of about 4.5e15,
// and the models, the masks and the Wiener filter sum and scale such powers
// further. 1e12 keeps a frame's power below 2e31, a margin of 10^7 for
// those, while no recording comes near it (240 dB above full scale).
#define OMBRELT_SAMPLE_LIMIT 1e12
#define OMBRELT_STRINGIFY_(x) #x
#define OMBRELT_STRINGIFY(x) OMBRELT_STRINGIFY_(x)
inline constexpr float SAMPLE_LIMIT = (float)OMBRELT_SAMPLE_LIMIT;

// NaN, infinite, or at or beyond +-SAMPLE_LIMIT.
inline bool unusable_sample(float x) { return !(std::fabs(x) < SAMPLE_LIMIT); }

// Such a sample would spread through every frame that holds it and leave
// those frames silent, undefined or overflowing in every stem: it is taken
// as silence. Returns the stereo samples among `count` that held one, so
// that the caller can say so.
inline int64_t silence_nonfinite(float *samples, int64_t count) {
  int64_t found = 0;
  for (int64_t n = 0; n < count; n++) {
    float *pair = samples + 2 * n;
    const bool left = unusable_sample(pair[0]), right = unusable_sample(pair[1]);
    if (!left && !right) continue;
    if (left) pair[0] = 0.0f;
    if (right) pair[1] = 0.0f;
    found++;
  }
  return found;
}

// The warning about n > 0 such stereo samples, into text (size bytes).
inline void describe_silenced_samples(long long n, char *text, std::size_t size) {
  std::snprintf(text, size,
                "%lld non-finite or over-range input sample%s (NaN, infinity or beyond "
                "\u00b1" OMBRELT_STRINGIFY(OMBRELT_SAMPLE_LIMIT) ") %s taken as silence",
                n, n == 1 ? "" : "s", n == 1 ? "was" : "were");
}
