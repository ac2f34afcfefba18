// The umx family: per-stem magnitude masks from a bidirectional LSTM over
// blocks of 100 spectrogram frames, one model file per stem, in a folder
// without a manifest. A session may open a folder that holds only some of
// the four models; ombrelt_init needs all four.
#pragma once

#include <string>

#include "families/factory.h"
#include "families/umx/umx_models.h"

extern const FamilyEntry UMX_FAMILY;

// The umx family's options (request_options.h). Share every bin out so
// that the four stems add up to the mixture:
inline constexpr const char *UMX_SUM_TO_MIX = "sum_to_mix";
// sum_to_mix refined by one iteration of the multichannel Wiener filter:
inline constexpr const char *UMX_WIENER = "wiener";

class UmxFamily final : public ModelFamily {
 public:
  UmxFamily() = default;
  ~UmxFamily() override;
  UmxFamily(const UmxFamily &) = delete;
  UmxFamily &operator=(const UmxFamily &) = delete;

  // Takes a runtime share and loads the models that `present` marks (all
  // four when null). Returns 0, or -1 with the message; nothing held then.
  int load(const char *dir, int threads, const bool *present);

  const char *name() const override { return "umx"; }
  // The chunk plan's segments, a batch of blocks_per_call() chunks each.
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &request) const override;
  // vocals, other, bass, drums: the Stem order of its models.
  const StemLayout &stems() const override { return layout_; }
  uint32_t stems_available() const override;
  int work_threads() const override;
  const char *const *options() const override { return UMX_FAMILY.options; }
  int check_models(const FamilyRequest &request) const override;
  bool needs_track_statistics() const override { return false; }
  // No statistics pass, and no set-up to speak of: the models are warmed up
  // when they load. Measured with bench/progress_shares.cpp on the 2-core
  // development machine (a load of 5 to 9 from other builds), a 60 s MP3
  // into WAV or FLAC: the first segment took 0.91 to 1.03 times a later
  // one with the umxl-size random-weight set (1.1 s of CPU a segment), the
  // converted h8 test models and the default set (1.2 for the one-chunk
  // h8 set, 7 ms of CPU in all); completing and renaming the five files
  // took 0.0006 to 0.003 of a segment with the umxl-size set, 0.01 to 0.04
  // with the small sets.
  ProgressWeights progress_weights() const override {
    return {.statistics = 0.0, .setup = 0.0, .finish = 0.02};
  }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override;

  // How many chunks a model call takes (1 to MAX_BLOCKS_PER_CALL), and so
  // a segment holds; load sets BLOCKS_PER_CALL when every model takes
  // several blocks, else 1. For the tests: not while another thread starts
  // or plans a separation on the family (a run keeps the value it started
  // with).
  void set_blocks_per_call(int blocks);
  int blocks_per_call() const { return models_.blocks; }

  // Null for a model the folder lacks; the process's set is reached by the
  // runtime tests through umx_process_sessions().
  OrtSession *sessions[N_STEMS] = {};

 private:
  bool held_ = false;  // a runtime share and the sessions
  std::string dir_;
  ModelSet models_{sessions, 1};
  StemLayout layout_ = classic_layout();
};
