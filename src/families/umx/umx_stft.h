// The transform of the umx networks: a 4096-point periodic Hann window, a hop
// of 1024, unscaled, frames reading silence past the samples a chunk holds
// (the silence before the input is in the padded input itself).
#pragma once

#include "dsp/stft.h"

// One transform for the whole process, built on the first call, then only read.
const Stft &umx_stft();
