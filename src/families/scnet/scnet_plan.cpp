/*
 * Lays the model's chunks over a track and weighs their outputs. scnet_plan turns a chunk length
 * and an overlap into step, border and fade, and scnet_track uses these to size the padded track P
 * and count its chunks. scnet_chunk places chunk k on P from both, and scnet_weight gives that
 * chunk's fade weight at each position. scnet_weight_sums adds those weights per P index, in chunk
 * order, for normalising the overlap-add.
 */
#include "families/scnet/scnet_plan.h"

#include <algorithm>

ScnetPlan scnet_plan(int64_t chunk, int overlap) {
  ScnetPlan plan;
  plan.chunk = chunk;
  // Example: chunk 400 at overlap 4 gives step 100, border 300 and fade 40; at overlap 1 it gives
  // step 400, border 0 and fade 0.
  plan.step = chunk / overlap;
  plan.border = chunk - plan.step;
  plan.fade = overlap > 1 ? chunk / 10 : 0;
  return plan;
}

ScnetTrack scnet_track(const ScnetPlan &plan, int64_t n) {
  ScnetTrack track;
  track.samples = n;
  if (n == SCNET_LENGTH_UNKNOWN) {
    track.padded = true;
    track.length = INT64_MAX;
    track.first = plan.border;
    track.chunks = INT64_MAX;
    return track;
  }
  // Example with border 300: n 1000 is padded, giving length 1600, first 300 and chunks (1600 +
  // 99) / 100 = 16; n 600 is not padded, giving length 600 and 6 chunks.
  track.padded = n > 2 * plan.border;
  track.length = track.padded ? n + 2 * plan.border : n;
  track.first = track.padded ? plan.border : 0;
  track.chunks = (track.length + plan.step - 1) / plan.step;
  return track;
}

int64_t scnet_track_sample(const ScnetTrack &track, int64_t j) {
  const int64_t n = j - track.first;
  // Left padding mirrors without repeating sample 0: j = first - 1 reads sample 1.
  if (n < 0) return -n;
  if (track.samples != SCNET_LENGTH_UNKNOWN && n >= track.samples)
    return 2 * (track.samples - 1) - n;
  return n;
}

ScnetChunk scnet_chunk(const ScnetPlan &plan, const ScnetTrack &track, int64_t k) {
  ScnetChunk c;
  c.start = k * plan.step;
  // The last chunks reach past P's end, so real falls below chunk there.
  c.real = std::min(plan.chunk, track.length - c.start);
  c.reflect_pad = c.real > plan.chunk / 2;
  c.fade_in = k > 0;
  c.fade_out = k + 1 < track.chunks;
  return c;
}

float scnet_weight(const ScnetPlan &plan, const ScnetChunk &chunk, int64_t i) {
  // The ramps of numpy's linspace(0, 1, fade) and linspace(1, 0, fade): both
  // ends included, so a ramp's first weight is 0 and its last 1.
  const double ramp = (double)(plan.fade - 1);
  const int64_t to_end = plan.chunk - 1 - i;
  if (chunk.fade_out && to_end < plan.fade) return (float)((double)to_end / ramp);
  if (chunk.fade_in && i < plan.fade) return (float)((double)i / ramp);
  return 1.0f;
}

void scnet_weight_sums(const ScnetPlan &plan, const ScnetTrack &track, int64_t from,
                       int64_t count, float *out) {
  for (int64_t q = 0; q < count; q++) {
    const int64_t p = from + q;
    // Chunks whose start is at most p and whose real samples reach past it.
    const int64_t first = p >= plan.chunk ? (p - plan.chunk) / plan.step + 1 : 0;
    const int64_t last = std::min(p / plan.step, track.chunks - 1);
    float sum = 0.0f;
    for (int64_t k = first; k <= last; k++) {
      const ScnetChunk c = scnet_chunk(plan, track, k);
      // Chunks near the end can hold fewer than chunk samples, so those whose real samples stop
      // before p add nothing.
      if (p < c.start + c.real) sum += scnet_weight(plan, c, p - c.start);
    }
    out[q] = sum;
  }
}
