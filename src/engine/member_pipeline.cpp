// One set's segments over the input, and what of its stems is final.
#include "engine/member_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/nonfinite.h"
#include "frame/frame.h"

int MemberPipeline::prepare(const FamilyRequest &asked, const SampleSource &src) {
  asked_ = asked;
  plan_ = family_.plan(asked);
  if (!plan_) return -1;
  const SegmentGeometry &g = plan_->geometry();
  wanted_ = wanted_stems(family_.stems(), asked);
  input_.reset(new (std::nothrow) float[2 * (g.lookback + g.span)]());
  padded_.reset(new (std::nothrow) PaddedInput(src, *plan_));
  bool ok = input_ && padded_;
  for (int i = 0; ok && i < wanted_.count; i++) {
    acc_[i].reset(new (std::nothrow) float[2 * g.span]());
    ok = (bool)acc_[i];
  }
  if (!ok) {
    set_err("oom");
    return -1;
  }
  // The engine reads the input with the family's silence around it and
  // writes back only the input's own stretch; before the stream's first
  // sample the window holds silence.
  padded_src_ = padded_->source();
  start_ = -g.lookback;
  held_ = g.lookback;
  return 0;
}

int MemberPipeline::fill() {
  const SegmentGeometry &g = plan_->geometry();
  const int64_t size = g.lookback + g.span;
  float *input = input_.get();
  while (held_ < size && !ended_) {
    const int64_t got = padded_src_.read(padded_src_.self, input + 2 * held_, size - held_);
    if (got < 0) return -1;
    if (got == 0) ended_ = true;
    nonfinite_ += silence_nonfinite(input + 2 * held_, got);
    held_ += got;
  }
  return 0;
}

int MemberPipeline::start(const TrackStatistics *stats) {
  run_ = family_.start(asked_, family_.needs_track_statistics() ? stats : nullptr);
  return run_ ? 0 : -1;
}

void MemberPipeline::advance() {
  const SegmentGeometry &g = plan_->geometry();
  float *input = input_.get();
  std::memmove(input, input + 2 * g.step, sizeof(float) * 2 * (size_t)(held_ - g.step));
  held_ -= g.step;
  start_ += g.step;
  const size_t kept = 2 * (size_t)(g.span - g.step);
  for (int i = 0; i < wanted_.count; i++) {
    float *acc = acc_[i].get();
    std::memmove(acc, acc + 2 * g.step, sizeof(float) * kept);
    std::memset(acc + kept, 0, sizeof(float) * (2 * (size_t)g.span - kept));
  }
}

int MemberPipeline::run_next() {
  const SegmentGeometry &g = plan_->geometry();
  const int64_t c = segment_;
  // The stretch that the step drops was written after the last segment
  // (the ensemble runs a member only once everything it finished is out).
  if (c > 0) {
    advance();
    if (fill() != 0) return -1;
  }
  const int64_t available = start_ + held_;
  const bool last = ended_ && plan_->is_last(c, available);
  const int64_t start = c * g.step;
  const Segment segment{c, start, last, ended_ ? available : -1,
                        input_.get() + 2 * g.lookback, held_ - g.lookback};
  float *acc[MAX_SET_STEMS] = {};
  for (int i = 0; i < wanted_.count; i++) acc[i] = acc_[i].get();
  if (run_->run_segment(segment, acc) != 0) return -1;
  segment_ = c + 1;
  segment_start_ = start;
  // Only the input's own samples are written; the silence around it is not.
  const int64_t final_end = last ? available : plan_->final_after(c);
  finished_ = std::max<int64_t>(0, std::min(final_end, padded_->input_end()) - g.lead);
  if (last) {
    done_ = true;
    chunks_ = plan_->chunks_run(c, available);
  }
  return 0;
}

void MemberPipeline::stems_at(int64_t from, const float **acc) const {
  const int64_t offset = from + plan_->geometry().lead - segment_start_;
  for (int i = 0; i < wanted_.count; i++) acc[i] = acc_[i].get() + 2 * offset;
}

void MemberPipeline::weight_sums(int64_t from, int n, float *out) const {
  const int64_t at = from + plan_->geometry().lead;
  // Once the input has ended its length is known, and the weights of every
  // stretch written from then on may depend on it.
  plan_->weight_sum(at, at + n, known_length(), out);
}

int MemberPipeline::write(StemFiles &files, int64_t from, int64_t to) const {
  if (from >= to) return 0;
  const float *acc[MAX_SET_STEMS] = {};
  stems_at(from, acc);
  const WeightSums weights = [&](int64_t at, int n, float *out) { weight_sums(from + at, n, out); };
  return write_stem_files(&files, acc, to - from, family_.work_threads(), weights);
}
