// The share of a separation's work that is done, in units of the model
// stage's cost of one analysed sample: the statistics pass costs
// `statistics` per sample, the first segment `setup` steps beyond the
// others, the completion of the files `finish` steps; the segments are
// counted by the samples they have made final, so that each adds its own
// share of the input.
#include "engine/separation_progress.h"

#include <algorithm>
#include <cmath>

#include "audio/audio.h"

double SeparationProgress::analysed_estimate(int64_t read) const {
  if (known_samples_ >= 0) return (double)family_.analysed_length(known_samples_);
  const double fraction = src_.progress ? src_.progress(src_.self) : 0.0;
  if (read <= 0 || !(fraction > 0.0)) return -1.0;
  return (double)family_.analysed_length(std::llround((double)read / fraction));
}

double SeparationProgress::share(int64_t read, double statistics_part, int64_t final,
                                 bool setup_paid) const {
  const double length = analysed_estimate(read);
  if (!(length > 0.0)) return -1.0;
  const double step = (double)family_.geometry().step;
  const double statistics = family_.needs_track_statistics() ? weights_.statistics : 0.0;
  const double whole = (1.0 + statistics) * length + (weights_.setup + weights_.finish) * step;
  const double done = statistics * statistics_part * length +
                      (setup_paid ? weights_.setup * step : 0.0) +
                      std::min((double)final, length);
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
  next_statistics_report_ = read + family_.geometry().step;
  const double part = src_.progress ? std::clamp(src_.progress(src_.self), 0.0, 1.0) : 0.0;
  return report(share(read, part, 0, false));
}

bool SeparationProgress::segments_done(int64_t segments, int64_t final, int64_t read,
                                       bool ended) {
  if (ended) known_samples_ = read;
  return report(share(read, 1.0, final, segments > 0));
}

void SeparationProgress::succeeded() {
  if (context_.progress) (void)context_.progress(1.0, context_.progress_user);
}
