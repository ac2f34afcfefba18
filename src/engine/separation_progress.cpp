// The share of a separation's work that is done, in units of one segment:
// every segment counts one (a model call costs the same for the short last
// window as for a full one), the statistics pass `statistics` per segment
// of input, the first segment `setup` more, the completion of the files
// `finish`.
#include "engine/separation_progress.h"

#include <algorithm>
#include <cmath>

#include "audio/audio.h"

namespace {

// The segments that an analysed stream of `length` samples runs.
int64_t segment_count(const SegmentPlan &plan, int64_t length) {
  const SegmentGeometry &g = plan.geometry();
  // No segment before this one is the last (see SegmentPlan::is_last).
  int64_t c = std::max<int64_t>(0, (length - g.span) / g.step);
  while (!plan.is_last(c, length)) c++;
  return c + 1;
}

}  // namespace

SeparationProgress::SeparationProgress(const EngineContext &context, const ProgressPart *parts,
                                       int count, const SampleSource &src)
    : context_(context), count_(std::clamp(count, 1, MAX_ENSEMBLE_MEMBERS)), src_(src) {
  step_ = parts[0].plan->geometry().step;
  for (int i = 0; i < count_; i++) {
    parts_[i] = parts[i];
    weights_[i] = parts[i].family->progress_weights();
    step_ = std::min(step_, parts[i].plan->geometry().step);
  }
}

int64_t SeparationProgress::segments_estimate(int i, int64_t read) const {
  int64_t samples = known_samples_;
  if (samples < 0) {
    const double fraction = src_.progress ? src_.progress(src_.self) : 0.0;
    if (read <= 0 || !(fraction > 0.0)) return 0;
    samples = std::llround((double)read / fraction);
  }
  const SegmentPlan &plan = *parts_[i].plan;
  return samples > 0 ? segment_count(plan, plan.analysed_length(samples)) : 0;
}

double SeparationProgress::share(int64_t read, double statistics_part,
                                 const int64_t *segments) const {
  double whole = 0.0, done = 0.0;
  for (int i = 0; i < count_; i++) {
    const double total = (double)segments_estimate(i, read);
    if (!(total > 0.0)) return -1.0;
    const ProgressWeights &w = weights_[i];
    const double statistics = parts_[i].family->needs_track_statistics() ? w.statistics : 0.0;
    const double ran = segments ? (double)segments[i] : 0.0;
    whole += (1.0 + statistics) * total + w.setup + w.finish;
    done += statistics * statistics_part * total + (ran > 0.0 ? w.setup : 0.0) +
            std::min(ran, total);
  }
  return done / whole;
}

bool SeparationProgress::report(double fraction) {
  if (context_.progress) {
    // The last value is said again rather than a lower one; 1.0 only at
    // the end (succeeded).
    if (fraction >= 0.0) last_ = std::max(last_, std::min(fraction, PROGRESS_CAP));
    if (context_.progress(last_, context_.progress_user) != 0) return true;
  }
  return context_.cancel && context_.cancel->load(std::memory_order_relaxed);
}

bool SeparationProgress::statistics_read(int64_t read) {
  if (read < next_statistics_report_)
    return context_.cancel && context_.cancel->load(std::memory_order_relaxed);
  next_statistics_report_ = read + step_;
  const double part = src_.progress ? std::clamp(src_.progress(src_.self), 0.0, 1.0) : 0.0;
  return report(share(read, part, nullptr));
}

bool SeparationProgress::segments_done(const int64_t *segments, int64_t read, bool ended) {
  if (ended) known_samples_ = read;
  return report(share(read, 1.0, segments));
}

void SeparationProgress::succeeded() {
  if (context_.progress) (void)context_.progress(1.0, context_.progress_user);
}
