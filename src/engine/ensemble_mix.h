// The outputs of an ensemble: for each, the weighted mean of what each set
// that makes it would write alone, sum_m w_m x_m / sum_m w_m over those sets.
// Each set's x_m is its own stems normalised by its own weight sums (its
// instrumental the sum of its own stems), so that a set's share is exactly
// its separation alone.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/member_pipeline.h"
#include "engine/stem_files.h"

class EnsembleMix {
 public:
  // For the files (opened on every output asked of layout, in its order)
  // and the members that run; members[m] makes the output of the same name
  // when that is among its asked outputs. Returns 0, or -1 with "oom".
  int prepare(const StemFiles &files, const StemLayout &layout,
              const MemberPipeline *const *members, int count);
  // Writes input samples [from, to) of every output, final and held by
  // every member, to the files (see write_each_from_own_source). Returns 0,
  // or -1 with the writer's message.
  int write(StemFiles &files, int64_t from, int64_t to, int threads);

 private:
  // What one member adds to the k-th file: its accumulators `source` (in
  // its wanted stems) summed as it would write them.
  struct Part {
    int file;
    int sources;
    int source[MAX_SET_STEMS];
    float weight;
  };
  const MemberPipeline *const *members_ = nullptr;
  int count_ = 0;
  Part parts_[MAX_ENSEMBLE_MEMBERS][MAX_SET_OUTPUTS];
  int part_count_[MAX_ENSEMBLE_MEMBERS] = {};
  float weight_sum_[MAX_SET_OUTPUTS] = {};  // over the members that make the file's output
  std::unique_ptr<float[]> mixed_;    // a block of 2 * WRITE_BLOCK per file
  std::unique_ptr<float[]> block_;    // one member's output, 2 * WRITE_BLOCK
  std::unique_ptr<float[]> wsum_;     // one member's weight sums, WRITE_BLOCK
};
