// One batch of umx chunks: analysis of each, one call of each stem model on
// all of them, resynthesis of each.
#pragma once

#include <cstdint>

// The input of one chunk: its first sample onwards, interleaved stereo.
// Frames reaching past `available` samples are zero-padded there.
struct ChunkInput {
  const float *samples;
  int64_t available;
};

struct ChunkBuffers;
struct ModelSet;

// What every chunk of one separation runs: the models of stems runs[i] (a
// Stem, ascending), on which buffers, and whether the bins are shared out
// so that the stems add up to the mixture (then all four stems run).
struct ChunkJob {
  const ModelSet *models;
  ChunkBuffers *buffers;
  const int *runs;
  int n_runs;
  bool sum_to_mix;
  bool wiener;  // one iteration of the multichannel Wiener filter (all four stems)
  // Threads the analysis and the resynthesis may keep busy (1 to
  // MAX_SHARES); the stems come out the same either way.
  int shares = 1;
};

// The Wiener path of run_chunks: filters frames keep .. frames - 1 of the
// chunk that b.select chose by the models' estimates and overlap-adds stem
// s into acc[s] (none where acc[s] is null).
void wiener_resynthesise(ChunkBuffers &b, int keep, int frames, float *const *acc);

// Where chunk j of a batch adds its frames: the first frame it adds (keep)
// and its frames that exist in the plan (frames).
struct ChunkFrames {
  int keep;
  int frames;
};

// Analyses `count` consecutive chunks (at most job.buffers->chunks), the
// j-th starting CHUNK_STEP * j samples after in.samples; runs the model of
// each stem of job.runs once on all their blocks; and overlap-adds frames
// chunks[j].keep .. chunks[j].frames - 1 of chunk j of stem runs[i] into
// acc[i] + 2 * CHUNK_STEP * j (not at all when acc[i] is null: a stem that
// runs only for the others' sake), whose float 0 is the left channel of the
// first chunk's first sample. Chunk by chunk, the result is that of running
// each chunk alone. Returns 0, or -1 when a model call fails (its message
// set with set_err).
int run_chunks(const ChunkJob &job, const ChunkInput &in, const ChunkFrames *chunks, int count,
               float *const *acc);
