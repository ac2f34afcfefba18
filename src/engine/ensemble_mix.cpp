// The weighted mean of the members' outputs, block by block.
#include "engine/ensemble_mix.h"

#include <algorithm>
#include <new>

#include "engine/ensemble_layout.h"
#include "families/family.h"
#include "frame/frame.h"

int EnsembleMix::prepare(const StemFiles &files, const StemLayout &layout,
                         const MemberPipeline *const *members, int count) {
  members_ = members;
  count_ = count;
  // Reset per file, because the loop below adds each contributing member's weight.
  for (int k = 0; k < files.count; k++) weight_sum_[k] = 0.0f;
  for (int m = 0; m < count; m++) {
    const MemberPipeline &member = *members[m];
    part_count_[m] = 0;
    for (int k = 0; k < files.count; k++) {
      const int o = family_output(member.family(), layout, files.id[k]);
      // A member adds nothing to a file, and gets no Part and no weight there, unless its family
      // has a stem of that name and it was asked for that output.
      if (o < 0 || !(member.asked().outputs & (1u << o))) continue;
      Part &part = parts_[m][part_count_[m]++];
      part.file = k;
      part.sources = output_sources(member.family().stems(), o, member.wanted().stem,
                                    member.wanted().count, part.source);
      part.weight = (float)member.weight();
      weight_sum_[k] += part.weight;
    }
  }
  // One stereo block of 2 * WRITE_BLOCK floats per file. The max with 1 keeps the allocation
  // non-empty when there are no files.
  mixed_.reset(new (std::nothrow) float[(size_t)std::max(files.count, 1) * 2 * WRITE_BLOCK]);
  block_.reset(new (std::nothrow) float[2 * WRITE_BLOCK]);
  wsum_.reset(new (std::nothrow) float[WRITE_BLOCK]);
  if (!mixed_ || !block_ || !wsum_) {
    set_err("oom");
    return -1;
  }
  return 0;
}

int EnsembleMix::write(StemFiles &files, int64_t from, int64_t to, int threads) {
  // Each member's share is already normalised by its own weight sums, so the writer is given sums
  // of 1 throughout.
  const WeightSums whole = [](int64_t, int n, float *out) { std::fill(out, out + n, 1.0f); };
  for (int64_t at = from; at < to; at += WRITE_BLOCK) {
    const int n = (int)std::min<int64_t>(to - at, WRITE_BLOCK);
    float *mixed[MAX_SET_OUTPUTS];
    for (int k = 0; k < files.count; k++) {
      mixed[k] = mixed_.get() + (size_t)k * 2 * WRITE_BLOCK;
      // Zeroed for every block, because the members' weighted shares are added into it.
      std::fill(mixed[k], mixed[k] + 2 * n, 0.0f);
    }
    for (int m = 0; m < count_; m++) {
      // A member with no parts needs neither its stems nor its weight sums.
      if (part_count_[m] == 0) continue;
      const MemberPipeline &member = *members_[m];
      const float *acc[MAX_SET_STEMS] = {};
      member.stems_at(at, acc);
      member.weight_sums(at, n, wsum_.get());
      for (int p = 0; p < part_count_[m]; p++) {
        const Part &part = parts_[m][p];
        const float *sources[MAX_SET_STEMS] = {};
        for (int s = 0; s < part.sources; s++) sources[s] = acc[part.source[s]];
        // The part's sources are summed and normalised by this member's own weight sums before its
        // weight is applied.
        normalise_sum(sources, part.sources, wsum_.get(), n, block_.get());
        float *out = mixed[part.file];
        for (int i = 0; i < 2 * n; i++) out[i] += part.weight * block_[i];
      }
    }
    for (int k = 0; k < files.count; k++)
      for (int i = 0; i < 2 * n; i++) mixed[k][i] /= weight_sum_[k];
    if (write_stem_files(&files, mixed, n, threads, whole) != 0) return -1;
  }
  return 0;
}
