// The umx frame grid, its division into model-sized chunks, and the summed
// squared window by which the overlap-added stems are normalised. Counted
// in samples of the padded input (see padded_length).
#pragma once

#include <cstdint>

#include "families/umx/umx_constants.h"

// Frames and chunks for an input of `samples` stereo samples (at least 1).
struct ChunkPlan {
  int64_t n_frames;     // STFT frames synthesised into the output
  int64_t n_chunks;     // model-sized chunks of T_CHUNK frames, T_STEP apart
  int64_t covered_len;  // samples covered by the frames: (n_frames - 1) * HOP + N_FFT
  int64_t work_len;     // max(samples, covered_len)
};

ChunkPlan make_plan(int64_t samples);
// First frame of chunk c.
inline int64_t chunk_start(int64_t c) { return c * T_STEP; }
// Frames of chunk c that exist in the plan (100 for all but the last chunk).
int chunk_frames(const ChunkPlan &plan, int64_t c);
// First frame, counted within chunk c, that chunk c adds to the output.
int keep_from(const ChunkPlan &plan, int64_t c);
// Chunk c is the last one exactly when the input ends before the last sample
// that its 100 frames read: the plan needs the length only to tell that.
inline bool is_last_chunk(int64_t c, int64_t samples) {
  return samples < c * CHUNK_STEP + CHUNK_SPAN;
}
// Fills out[0 .. to - from) with the summed squared window of samples from to
// to - 1 over the plan.
void compute_wsum_range(const ChunkPlan &plan, int64_t from, int64_t to, float *out);
// Fills wsum[0 .. work_len) with the summed squared window over the plan.
void compute_wsum(const ChunkPlan &plan, float *wsum);
