// One set of a separation as the engine runs it: its plan and run, the window
// of the input it analyses, and the overlap-added stems of its current
// segment. A separation runs one of these per set (several for an ensemble),
// each reading the input through a source of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine/padded_input.h"
#include "engine/stem_files.h"
#include "families/family.h"

class MemberPipeline {
 public:
  MemberPipeline(const ModelFamily &family, double weight) : family_(family), weight_(weight) {}
  MemberPipeline(const MemberPipeline &) = delete;
  MemberPipeline &operator=(const MemberPipeline &) = delete;

  // Plans the separation of `asked` (outputs of the family's stems()) on `src`, which
  // must outlive the member, and allocates its buffers. Returns 0, or -1
  // with the message.
  int prepare(const FamilyRequest &asked, const SampleSource &src);
  // Reads until the window holds the next segment or the input has ended.
  // Returns 0, or -1 with the source's message.
  int fill();
  // Starts the family's run (stats: the track's, when the family needs
  // them). Returns 0, or -1 with the message.
  int start(const TrackStatistics *stats);
  // Runs the next segment: the window and the stems moved on by one step
  // (after the first), filled, and the models run. Returns 0, or -1 with
  // the message.
  int run_next();

  // Every input sample before this one is final in the stems (0 before the
  // first segment, the input's length once the last has run).
  int64_t finished() const { return finished_; }
  bool done() const { return done_; }

  // Writes input samples [from, to) of the stems, which are final and
  // still held, to the files (opened on this member's wanted stems).
  // Returns 0, or -1 with the writer's message.
  int write(StemFiles &files, int64_t from, int64_t to) const;
  // The accumulators of the stems (the wanted ones, in order) at input
  // sample `from`, which is final and still held, into acc.
  void stems_at(int64_t from, const float **acc) const;
  // The weight sums of input samples [from, from + n) (see stems_at).
  void weight_sums(int64_t from, int n, float *out) const;

  const ModelFamily &family() const { return family_; }
  double weight() const { return weight_; }
  const FamilyRequest &asked() const { return asked_; }
  const SegmentPlan &plan() const { return *plan_; }
  const WantedStems &wanted() const { return wanted_; }
  // The samples of the input read so far, all of them once it has ended.
  int64_t input_samples() const { return padded_->input_samples(); }
  bool input_ended() const { return ended_; }
  int64_t segments_run() const { return segment_; }
  // Model chunks run, once done (see SegmentPlan::chunks_run).
  int64_t chunks() const { return chunks_; }
  int64_t nonfinite_samples() const { return nonfinite_; }

 private:
  // Moves the window and the accumulators on by one segment step.
  void advance();
  // The analysed length once the input has ended, else -1.
  int64_t known_length() const { return ended_ ? start_ + held_ : -1; }

  const ModelFamily &family_;
  const double weight_;
  FamilyRequest asked_;
  std::unique_ptr<SegmentPlan> plan_;
  WantedStems wanted_;
  std::unique_ptr<FamilyRun> run_;
  std::unique_ptr<PaddedInput> padded_;
  SampleSource padded_src_{};
  std::unique_ptr<float[]> input_;       // 2 * (lookback + span): the window
  std::unique_ptr<float[]> acc_[MAX_SET_STEMS];  // 2 * span each
  // The window: samples [start_, start_ + held_) of the analysed stream,
  // start_ being the current segment's start less the lookback (silence
  // before the stream's first sample).
  int64_t start_ = 0;
  int64_t held_ = 0;
  bool ended_ = false;
  int64_t segment_ = 0;   // segments run
  int64_t segment_start_ = 0;  // the analysed sample of acc_[i][0]
  int64_t finished_ = 0;
  bool done_ = false;
  int64_t chunks_ = 0;
  int64_t nonfinite_ = 0;  // stereo samples read that held an unusable one (nonfinite.h)
};
