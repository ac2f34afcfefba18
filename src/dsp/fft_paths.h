// The vector paths of the real FFT, for the tests and the benchmark: each
// path on its own, instead of the one om_fft_forward picks for the
// processor. A path serves every length; lengths too short for its vectors
// go to the next narrower path.
#pragma once

enum class OmFftPath {
  Scalar,  // plain floats, on every processor
  Sse2,    // four lanes: every x86-64
  Avx2,    // eight lanes: x86-64 processors with AVX2
};

// Whether this build and processor can run the path.
bool om_fft_path_available(OmFftPath path);

// om_fft_forward and om_ifft_inverse on the given path. Leave the output
// untouched where those would, and on a path that is not available.
void om_fft_forward_on(OmFftPath path, const float *in, int n, float *out);
void om_ifft_inverse_on(OmFftPath path, const float *in, int n, float *out);
