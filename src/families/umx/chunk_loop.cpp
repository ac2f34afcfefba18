// The umx chunk loop: STFT analysis of 100 frames per chunk, one model run
// per stem on a batch of chunks, resynthesis with the mixture's phase and
// windowed overlap-add.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "families/umx/chunk_buffers.h"
#include "families/umx/chunk_loop.h"
#include "families/umx/umx_models.h"
#include "families/umx/umx_stft.h"
#include "frame/stage_timing.h"
#include "frame/work_shares.h"

namespace {

// The spectra and magnitudes of channel ch of one chunk, into spec and mag.
void analyse_channel(const ChunkInput &in, int ch, float *spec, float *mag) {
  const Stft &stft = umx_stft();
  for (int f = 0; f < T_CHUNK; f++)
    stft.forward_frame(in.samples + ch, 2, in.available, f, spec_frame(spec, ch, f));
  for (int f = 0; f < T_CHUNK; f++) {
    const float *x = spec_frame(spec, ch, f);
    for (int k = 0; k < N_BINS; k++) {
      float re = x[2 * k], im = x[2 * k + 1];
      mag[block_index(ch, k, f)] = std::sqrt(re * re + im * im);
    }
  }
}

// 1 / |X| of every bin of frame f of both channels into inv, 0 where the
// mixture is silent (or not a number): the phase every stem borrows.
void frame_phase(const float *spec, int f, float (*inv)[N_BINS]) {
  for (int ch = 0; ch < 2; ch++) {
    const float *x = spec_frame(spec, ch, f);
    for (int k = 0; k < N_BINS; k++) {
      float re = x[2 * k], im = x[2 * k + 1];
      float p = re * re + im * im;
      inv[ch][k] = p > 1e-18f ? 1.0f / std::sqrt(p) : 0.0f;
    }
  }
}

// Rebuilds frame f of channel ch of one stem from its model magnitudes and
// the mixture phase (frame_phase of f in scratch.inv_mag), and overlap-adds
// it at dst (the frame's first sample).
void resynthesise_frame(const float *spec, ShareScratch &scratch, const float *stem_mag, int ch,
                        int f, float *dst) {
  const float *x = spec_frame(spec, ch, f);
  const float *inv = scratch.inv_mag[ch];
  float *y = scratch.y;
  const float *m = stem_mag + block_index(ch, 0, f);
  for (int k = 0; k < N_BINS; k++) {
    const float r = inv[k];
    if (r > 0.0f) {
      y[2 * k] = (x[2 * k] * m[(long)k * T_CHUNK]) * r;
      y[2 * k + 1] = (x[2 * k + 1] * m[(long)k * T_CHUNK]) * r;
    } else {
      // Silence (or a non-number) has no phase to borrow.
      y[2 * k] = 0.0f;
      y[2 * k + 1] = 0.0f;
    }
  }
  umx_stft().add_frame(y, 0, dst + ch, 2, N_FFT);
}

// Shares bins from .. to - 1 of the batch's blocks out between the four
// stems in proportion to their model magnitudes: stem i gets |X| * m_i /
// (m_0 + ... + m_3), so that, with the mixture's phase, the four add up to
// the mixture. Where the models give nothing to go by (a sum that is not
// positive, or not a number) each stem gets a quarter. The shares are taken
// in double, so that only the final cast to float rounds them.
void share_out(ChunkBuffers &b, long from, long to) {
  const float *mag = b.mag_all.get();
  float *masked[N_STEMS];
  for (int s = 0; s < N_STEMS; s++) masked[s] = b.masked_all[s].get();
  for (long n = from; n < to; n++) {
    double sum = 0.0;
    for (int s = 0; s < N_STEMS; s++) sum += masked[s][n];
    const double mixture = mag[n];
    const bool by_model = sum > 0.0 && std::isfinite(sum);
    for (int s = 0; s < N_STEMS; s++)
      masked[s][n] = (float)(mixture * (by_model ? masked[s][n] / sum : 0.25));
  }
}

// Analysis of `count` chunks: the shares take a channel each.
void analyse_chunks(const ChunkJob &job, const ChunkInput &in, int count) {
  ChunkBuffers &b = *job.buffers;
  const int shares = std::clamp(job.shares, 1, MODEL_CHANNELS);
  run_shares(shares, [&](int share) {
    for (int ch = share; ch < MODEL_CHANNELS; ch += shares)
      for (int j = 0; j < count; j++) {
        const int64_t offset = (int64_t)j * CHUNK_STEP;
        const ChunkInput chunk{in.samples + 2 * offset, in.available - offset};
        analyse_channel(chunk, ch, b.spectra_all.get() + j * SPEC_FLOATS,
                        b.mag_all.get() + j * MODEL_BLOCK_FLOATS);
      }
  });
}

// Resynthesis of the batch, chunk j's frames chunks[j].keep ..
// chunks[j].frames - 1 overlap-added at acc[i] + 2 * CHUNK_STEP * j: the
// stems that are written (acc[i] not null) dealt out between the shares,
// each stem's chunks and frames overlap-added in order, so that the sums are
// those of one thread.
void resynthesise_batch(const ChunkJob &job, const ChunkFrames *chunks, int count,
                        float *const *acc) {
  ChunkBuffers &b = *job.buffers;
  int written[N_STEMS];
  int n_written = 0;
  for (int i = 0; i < job.n_runs; i++)
    if (acc[i]) written[n_written++] = i;
  const int shares = std::clamp(std::min(job.shares, n_written), 1, MAX_SHARES);
  run_shares(shares, [&](int share) {
    ShareScratch &scratch = b.share[share];
    for (int j = 0; j < count; j++) {
      const float *spec = b.spectra_all.get() + j * SPEC_FLOATS;
      for (int f = chunks[j].keep; f < chunks[j].frames; f++) {
        frame_phase(spec, f, scratch.inv_mag);
        const int64_t at = 2 * ((int64_t)j * CHUNK_STEP + (int64_t)f * HOP);
        for (int ch = 0; ch < MODEL_CHANNELS; ch++)
          for (int w = share; w < n_written; w += shares) {
            const int i = written[w];
            resynthesise_frame(spec, scratch, b.masked_all[i].get() + j * MODEL_BLOCK_FLOATS, ch,
                               f, acc[i] + at);
          }
      }
    }
  });
}

}  // namespace

int run_chunks(const ChunkJob &job, const ChunkInput &in, const ChunkFrames *chunks, int count,
               float *const *acc) {
  ChunkBuffers &b = *job.buffers;
  OM_STAGE_START(t_analysis);
  analyse_chunks(job, in, count);
  OM_STAGE_STOP(STAGE_ANALYSIS, t_analysis);
  if (job.n_runs == 0) return 0;
  OM_STAGE_START(t_model);
  float *const blocks[N_STEMS] = {b.masked_all[0].get(), b.masked_all[1].get(),
                                  b.masked_all[2].get(), b.masked_all[3].get()};
  if (run_stem_models(*job.models, job.runs, job.n_runs, b.mag_all.get(), blocks, count) != 0)
    return -1;
  OM_STAGE_STOP(STAGE_MODEL, t_model);
  OM_STAGE_START(t_resynth);
  if (job.wiener) {
    for (int j = 0; j < count; j++) {
      b.select(j);
      const int64_t offset = 2 * (int64_t)j * CHUNK_STEP;
      float *chunk_acc[N_STEMS];
      for (int i = 0; i < job.n_runs; i++) chunk_acc[i] = acc[i] ? acc[i] + offset : nullptr;
      wiener_resynthesise(b, chunks[j].keep, chunks[j].frames, chunk_acc);
    }
  } else {
    if (job.sum_to_mix) {
      const int shares = std::clamp(job.shares, 1, MAX_SHARES);
      const long n = count * MODEL_BLOCK_FLOATS;
      run_shares(shares,
                 [&](int share) { share_out(b, share * n / shares, (share + 1) * n / shares); });
    }
    resynthesise_batch(job, chunks, count, acc);
  }
  OM_STAGE_STOP(STAGE_RESYNTH, t_resynth);
  return 0;
}

std::unique_ptr<ChunkBuffers> make_chunk_buffers(int chunks, int runs) {
  std::unique_ptr<ChunkBuffers> b(new (std::nothrow) ChunkBuffers);
  if (!b) return nullptr;
  b->chunks = chunks;
  b->runs = runs;
  b->spectra_all.reset(new (std::nothrow) float[chunks * SPEC_FLOATS]);
  b->mag_all.reset(new (std::nothrow) float[chunks * MODEL_BLOCK_FLOATS]);
  bool ok = b->spectra_all && b->mag_all;
  for (int i = 0; ok && i < runs; i++) {
    b->masked_all[i].reset(new (std::nothrow) float[chunks * MODEL_BLOCK_FLOATS]);
    ok = b->masked_all[i] != nullptr;
  }
  if (!ok) return nullptr;
  b->select(0);
  return b;
}
