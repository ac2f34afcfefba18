// The working rate of the library: every input is converted to it, every
// family's models run at it, every output is written at it.
#pragma once

// Stereo samples per second.
inline constexpr int SAMPLE_RATE = 44100;
