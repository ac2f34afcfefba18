// The dimensions of the umx family's transforms and model blocks.
#pragma once

#include <cstdint>

#include "dsp/fft.h"

// Frame length of the transforms and of the Hann window.
inline constexpr int N_FFT = 4096;
static_assert(N_FFT <= OM_FFT_MAX_N);
// Distance between the starts of consecutive frames.
inline constexpr int HOP = 1024;
// Frequency bins of a frame: N_FFT / 2 + 1.
inline constexpr int N_BINS = N_FFT / 2 + 1;
// Frames per chunk: the time extent of one model block.
inline constexpr int T_CHUNK = 100;
// Distance in frames between the starts of consecutive chunks.
inline constexpr int T_STEP = 75;
// Leading frames of a later chunk that only give the model context.
inline constexpr int T_TRIM = T_CHUNK - T_STEP;

// Model block: [1, 2, N_BINS, T_CHUNK] floats, frame index fastest.
inline constexpr int MODEL_CHANNELS = 2;
inline constexpr long MODEL_BLOCK_FLOATS = (long)MODEL_CHANNELS * N_BINS * T_CHUNK;

// Chunks one call of a stem model takes when its first axis is open. An
// LSTM model's matrix products get more efficient with more blocks: wall
// ms per chunk of four umxl-size stems, two at once on the shared pool, 1
// to 8 blocks a call: 238, 193, 154, 153 (one umxl model alone on two
// threads: 64.6, 49.5, 41.4, 37.7). A 60 s song with such a set: 22.2 s one
// chunk a call, 15.8 s four (3.8x real time instead of 2.7x), its peak
// above the loaded models 103 MiB instead of 19.
// Past four the gain is small while each block held costs about 11 MB of
// buffers per separation (all four stems running). The 8-bit benchmark set
// gains a tenth at most from eight or six blocks (one model at a time;
// 60 s song: 2.1 to 2.4 s against 2.3 to 2.5 s) for 90 to 170 MiB more
// peak. MAX_BLOCKS_PER_CALL bounds what a family may be set to.
inline constexpr int BLOCKS_PER_CALL = 4;
inline constexpr int MAX_BLOCKS_PER_CALL = 8;

// Samples a chunk reads: its 100 frames, the last one 4096 samples long.
inline constexpr int64_t CHUNK_SPAN = (int64_t)(T_CHUNK - 1) * HOP + N_FFT;
// Samples between the starts of consecutive chunks.
inline constexpr int64_t CHUNK_STEP = (int64_t)T_STEP * HOP;
// Once chunk c has run, what lies before the first frame that chunk c + 1
// adds is final: chunk c + 1 adds its frames from T_TRIM on.
inline constexpr int64_t FINAL_AFTER_CHUNK = (int64_t)(T_STEP + T_TRIM) * HOP;

// Silence before the input: frame 0 ends where the fourth frame that covers
// the input's first sample begins. Without it (and the silence after the
// input, see padded_length) the first and last few thousand samples would
// be covered by fewer frames, their window-square sum would fall towards
// zero there, and dividing by it would magnify every disagreement between
// the overlapping frames of a model's estimate into clicks, or leave
// silence.
inline constexpr int64_t LEAD_PAD = N_FFT - HOP;

// The analysed length of an input of `samples` samples: the input, LEAD_PAD
// samples before it and at least as many after it, rounded up to whole hops
// so that the last frame ends exactly at the end.
inline int64_t padded_length(int64_t samples) {
  return (samples + 2 * LEAD_PAD + HOP - 1) / HOP * HOP;
}
