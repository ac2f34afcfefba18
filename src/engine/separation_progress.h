// The progress reports of one separation: the share of its whole work that
// is done, the statistics pass, the first segment's set-up, the segments
// and the completion of the files each weighted by what it costs for the
// family (ProgressWeights), so that the fraction rises with the time spent
// and an estimate of the time left from it holds.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "families/family.h"

class SeparationProgress {
 public:
  SeparationProgress(const EngineContext &context, const ModelFamily &family,
                     const SegmentPlan &plan, const SampleSource &src)
      : context_(context),
        family_(family),
        plan_(plan),
        src_(src),
        weights_(family.progress_weights()) {}

  // The statistics pass has read `read` samples of the input: a report at
  // its start and after every further segment step of input (so that the
  // pass reports about as often as the segments will), the cancel flag
  // checked every time. True when the separation is to stop.
  bool statistics_read(int64_t read);
  // The statistics pass has read the whole input, `samples` samples.
  void statistics_done(int64_t samples) { known_samples_ = samples; }
  // Reports the model stage: `segments` segments have run (0 before the
  // first) and `read` samples of the input have been read, the whole input
  // when `ended`. True when the separation is to stop.
  bool segments_done(int64_t segments, int64_t read, bool ended);
  // The files are in place: the one report of 1.0 (its answer ignored).
  void succeeded();

 private:
  // The segments of the whole input, its length known or estimated from
  // the share of the input read so far; 0 while there is nothing to go on.
  int64_t segments_estimate(int64_t read) const;
  // The share of the whole work done, below 1; < 0 while unknown.
  double share(int64_t read, double statistics_part, int64_t segments) const;
  // Reports max(the last fraction, fraction) within [0, PROGRESS_CAP]; a
  // fraction < 0 repeats the last. True when the callback's answer or the
  // cancel flag asks to stop.
  bool report(double fraction);

  const EngineContext &context_;
  const ModelFamily &family_;
  const SegmentPlan &plan_;
  const SampleSource &src_;
  const ProgressWeights weights_;
  int64_t known_samples_ = -1;  // the input's length once known
  int64_t next_statistics_report_ = 0;
  double last_ = 0.0;
};
