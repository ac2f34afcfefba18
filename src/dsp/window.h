// The periodic Hann window of 4096 samples that the families' transforms
// use for analysis and resynthesis, and its square for the overlap-add
// normalisation. Built when the first models are loaded, then only read.
#pragma once

inline constexpr int HANN_LENGTH = 4096;

extern float g_win[HANN_LENGTH];   // periodic Hann window
extern float g_win2[HANN_LENGTH];  // its square

// Fills g_win and g_win2 on the first call; later calls only wait for that.
void build_windows();
