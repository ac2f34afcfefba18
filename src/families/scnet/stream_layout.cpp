#include "families/scnet/stream_layout.h"

#include <algorithm>

SegmentGeometry scnet_geometry(const ScnetPlan &plan) {
  const int64_t border = plan.border;
  // A short track (analysed length at most 3 * border) must end within the
  // first segment, and a padded one reads its mirrored start up to analysed
  // sample 2 * border from there. One sample more than a chunk keeps the
  // step below the span, so that a segment that ends the input exactly is
  // not taken for the last before the input says it ended.
  const int64_t span = std::max(plan.chunk, 3 * border) + 1;
  return SegmentGeometry{span, plan.step, 2 * border, border};
}

int64_t scnet_analysed_length(const ScnetPlan &plan, int64_t n) {
  const ScnetTrack track = scnet_track(plan, n);
  return plan.border + n + (track.padded ? plan.border : 0);
}

ScnetTrack scnet_track_of_length(const ScnetPlan &plan, int64_t length) {
  if (length == SCNET_LENGTH_UNKNOWN) return scnet_track(plan, SCNET_LENGTH_UNKNOWN);
  const bool padded = plan.border == 0 || length > 3 * plan.border;
  return scnet_track(plan, length - plan.border - (padded ? plan.border : 0));
}

namespace {

// Whether segments start where the chunks of a short track do.
bool aligned(const ScnetPlan &plan) { return plan.border % plan.step == 0; }

}  // namespace

ScnetChunkRange scnet_segment_chunks(const ScnetPlan &plan, const ScnetTrack &track, int64_t c) {
  if (!track.padded && !aligned(plan))
    return c == 0 ? ScnetChunkRange{0, track.chunks} : ScnetChunkRange{0, 0};
  const int64_t k = track.padded ? c : c - plan.border / plan.step;
  if (k < 0) return {0, 0};
  return {k, std::min(k + 1, track.chunks)};
}

bool scnet_is_last(const ScnetPlan &plan, int64_t c, int64_t length) {
  const ScnetTrack track = scnet_track_of_length(plan, length);
  if (!track.padded && !aligned(plan)) return true;
  // The last chunk starts within the last step of the analysed stream.
  return (c + 1) * plan.step >= length;
}

int64_t scnet_chunks_run(const ScnetPlan &plan, int64_t c, int64_t length) {
  const ScnetTrack track = scnet_track_of_length(plan, length);
  return track.padded ? c + 1 : track.chunks;
}

void scnet_stream_weight_sums(const ScnetPlan &plan, int64_t from, int64_t to, int64_t length,
                              float *out) {
  const ScnetTrack track = scnet_track_of_length(plan, length);
  const int64_t shift = plan.border - track.first;  // analysed sample of P index 0
  // P indices [begin, end) of the track, the rest 0.
  const int64_t begin = std::clamp<int64_t>(from - shift, 0, track.length);
  const int64_t end = std::clamp<int64_t>(to - shift, 0, track.length);
  std::fill(out, out + (to - from), 0.0f);
  if (begin < end) scnet_weight_sums(plan, track, begin, end - begin, out + (begin + shift - from));
}
