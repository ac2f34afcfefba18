// The progress reports of one separation: the share of its whole work that
// is done, the statistics pass, the first segment's set-up, the segments
// and the completion of the files each weighted by what it costs for the
// family (ProgressWeights), so that the fraction rises with the time spent
// and an estimate of the time left from it holds.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "families/family.h"

// One set of the separation, as its progress counts it.
struct ProgressPart {
  const ModelFamily *family;
  const SegmentPlan *plan;
};

// The sets of an ensemble each count in units of their own segments; their
// shares add up by those counts, so that a set of many segments weighs more.
class SeparationProgress {
 public:
  // parts: 1 to MAX_ENSEMBLE_MEMBERS of them, held by the caller for the
  // separation.
  SeparationProgress(const EngineContext &context, const ProgressPart *parts, int count,
                     const SampleSource &src);

  // The statistics pass has read `read` samples of the input: a report at
  // its start and after every further segment step of input (so that the
  // pass reports about as often as the segments will), the cancel flag
  // checked every time. True when the separation is to stop.
  bool statistics_read(int64_t read);
  // The statistics pass has read the whole input, `samples` samples.
  void statistics_done(int64_t samples) { known_samples_ = samples; }
  // Reports the model stage: segments[i] segments of part i have run (0
  // before the first) and `read` samples of the input have been read, the
  // whole input when `ended`. True when the separation is to stop.
  bool segments_done(const int64_t *segments, int64_t read, bool ended);
  // The files are in place: the one report of 1.0 (its answer ignored).
  void succeeded();

 private:
  // The segments of the whole input for part i, its length known or
  // estimated from the share of the input read so far; 0 while there is
  // nothing to go on.
  int64_t segments_estimate(int i, int64_t read) const;
  // The share of the whole work done, below 1; < 0 while unknown.
  // segments: null before the first segment.
  double share(int64_t read, double statistics_part, const int64_t *segments) const;
  // Reports max(the last fraction, fraction) within [0, PROGRESS_CAP]; a
  // fraction < 0 repeats the last. True when the callback's answer or the
  // cancel flag asks to stop.
  bool report(double fraction);

  const EngineContext &context_;
  ProgressPart parts_[MAX_ENSEMBLE_MEMBERS];
  ProgressWeights weights_[MAX_ENSEMBLE_MEMBERS];
  int count_;
  const SampleSource &src_;
  int64_t step_;  // the shortest segment step of the parts
  int64_t known_samples_ = -1;  // the input's length once known
  int64_t next_statistics_report_ = 0;
  double last_ = 0.0;
};
