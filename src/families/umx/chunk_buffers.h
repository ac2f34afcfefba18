// The work buffers of one umx separation, sized for one batch of chunks
// (the chunks one model call takes) and reused by every batch, so that the
// chunk loop allocates nothing. Only what the model call must see at once
// (its input blocks and each running stem's output blocks) and what the
// resynthesis reads back from the analysis (the spectra) is held per chunk
// of the batch; the rest serves one chunk or one frame at a time. About
// 5 MB a chunk plus 1.6 MB a chunk per running stem, allocated when the
// separation starts.
#pragma once

#include <memory>

#include "families/umx/umx_constants.h"
#include "frame/work_shares.h"
#include "stems.h"

// Spectra of one chunk: [channel][frame][bin] complex values.
inline constexpr long SPEC_FLOATS = 2L * T_CHUNK * N_BINS * 2;

// Frame f of channel ch in a chunk's spectra: N_BINS complex values.
inline float *spec_frame(float *spectra, int ch, int f) {
  return spectra + ((long)ch * T_CHUNK + f) * N_BINS * 2;
}
inline const float *spec_frame(const float *spectra, int ch, int f) {
  return spectra + ((long)ch * T_CHUNK + f) * N_BINS * 2;
}
// Where bin k of frame f of channel ch lies in a model block ([ch][bin][frame]).
inline long block_index(int ch, int k, int f) { return ((long)ch * N_BINS + k) * T_CHUNK + f; }

// A stem's 2x2 spatial covariance in one bin, normalised by its power:
// [[r00, r01], [conj(r01), r11]].
struct SpatialCovariance {
  double r00, r11;
  double r01_re, r01_im;
};

// The scratch of one share of the analysis or the resynthesis (see
// run_shares), which run on both cores side by side.
struct ShareScratch {
  float y[N_BINS * 2];      // one stem's frame spectrum
  // 1 / |X| of every bin of both channels of the frame being resynthesised,
  // 0 where the mixture is silent: the mixture's phase, which the share's
  // stems borrow.
  float inv_mag[2][N_BINS];
};

struct ChunkBuffers {
  ShareScratch share[MAX_SHARES];
  // The Wiener path's: every stem's filtered frame.
  float out_spec[SPEC_FLOATS];
  // The Wiener filter's covariance of every stem in every bin.
  SpatialCovariance wiener_cov[N_STEMS][N_BINS];

  // The chunk being resynthesised (see select): its spectra, its magnitude
  // block and the model estimate of each stem that runs (in the order of
  // ChunkJob's `runs`; null past them).
  float *spec = nullptr;
  float *mag = nullptr;       // [ch][bin][frame]
  float *masked[N_STEMS] = {};

  // Storage for `chunks` chunks: spectra one after the other, and the
  // magnitude blocks and each running stem's estimates contiguous, as the
  // model call takes and gives them ([chunks, 2, N_BINS, T_CHUNK]).
  int chunks = 0;
  int runs = 0;
  std::unique_ptr<float[]> spectra_all;
  std::unique_ptr<float[]> mag_all;
  std::unique_ptr<float[]> masked_all[N_STEMS];

  // Points the chunk views (spectra, block, estimates) at chunk j.
  void select(int j) {
    spec = spectra_all.get() + j * SPEC_FLOATS;
    mag = mag_all.get() + j * MODEL_BLOCK_FLOATS;
    for (int i = 0; i < runs; i++) masked[i] = masked_all[i].get() + j * MODEL_BLOCK_FLOATS;
  }
};

// Buffers for batches of up to `chunks` chunks with `runs` stem models
// running. Null when memory runs out.
std::unique_ptr<ChunkBuffers> make_chunk_buffers(int chunks, int runs);
