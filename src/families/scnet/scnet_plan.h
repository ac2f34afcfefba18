// Where the model's chunks lie over a track and how their outputs are
// weighted where they overlap, as the procedure behind the published scores
// places them: chunks of `chunk` samples every chunk / overlap, the track
// mirrored by `border` = chunk - step samples at both ends when it is long
// enough, linear fades of chunk / 10 at the chunks' ends, and the overlap-add
// divided by the sum of the weights.
//
// The fades are decided per chunk: the first chunk has no fade-in and the
// last no fade-out (one that is both has neither), so that every sample of
// the track has a weight sum of at least 1 and none is lost to a zero weight.
// (The reference toolkit decides them once per batch of eight chunks, which
// makes its output depend on its batch size.)
//
// Positions here are indices into the padded track P: P[border + n] is track
// sample n when the track is padded, P[n] when it is not.
#pragma once

#include <cstdint>

// The most chunks that overlap any sample, and the published setting.
inline constexpr int SCNET_MAX_OVERLAP = 4;
inline constexpr int SCNET_DEFAULT_OVERLAP = 4;

struct ScnetPlan {
  int64_t chunk;   // samples the model takes at once
  int64_t step;    // between chunk starts: chunk / overlap
  int64_t border;  // chunk - step: the mirrored stretch at each end of a long track
  int64_t fade;    // samples of each linear fade; none without overlap
};

// The plan for chunks of `chunk` samples (at least 2) at overlap 1 ..
// SCNET_MAX_OVERLAP. Without overlap there is nothing to fade into, and a
// fade would only weigh samples down to zero.
ScnetPlan scnet_plan(int64_t chunk, int overlap);

// A length that is not known yet: the track is taken as padded and endless.
inline constexpr int64_t SCNET_LENGTH_UNKNOWN = -1;

// A track of n samples as the chunks see it.
struct ScnetTrack {
  int64_t samples;  // n (SCNET_LENGTH_UNKNOWN: endless)
  bool padded;      // n > 2 * border: mirrored by border at both ends
  int64_t length;   // of P: n + 2 * border when padded, else n
  int64_t first;    // P index of track sample 0: border when padded, else 0
  int64_t chunks;   // chunk starts 0, step, ... below length
};

ScnetTrack scnet_track(const ScnetPlan &plan, int64_t n);

// Track sample n of P index j, 0 <= j < track.length: the mirror image
// (edge sample not repeated) within the padding.
int64_t scnet_track_sample(const ScnetTrack &track, int64_t j);

// One chunk of a track.
struct ScnetChunk {
  int64_t start;     // P index of its first sample: k * step
  int64_t real;      // samples of P it holds: min(chunk, length - start)
  bool reflect_pad;  // the rest is P's mirror image (real > chunk / 2), else zeros
  bool fade_in;      // not the first chunk
  bool fade_out;     // not the last chunk
};

ScnetChunk scnet_chunk(const ScnetPlan &plan, const ScnetTrack &track, int64_t k);

// The weight of the chunk's output at position i of the chunk (0 <= i <
// chunk): 1, rising linearly from 0 over the first `fade` positions with
// fade_in and falling to 0 over the last `fade` with fade_out.
float scnet_weight(const ScnetPlan &plan, const ScnetChunk &chunk, int64_t i);

// Sums of the weights that the chunks put on P indices [from, from + count),
// added in float in chunk order as the overlap-add adds them. With the length
// unknown the sums are right for every index before the start of the track's
// last chunk.
void scnet_weight_sums(const ScnetPlan &plan, const ScnetTrack &track, int64_t from,
                       int64_t count, float *out);
