// The scnet family: sparse compression networks that take a chunk of 11 s (or
// what the set's manifest says) as a spectrogram and give the spectrograms of
// all four stems at once; a set is one network, described by the folder's
// manifest.json. The track's level is taken out before the network and put
// back after, so the input is read twice.
#pragma once

#include <onnxruntime_c_api.h>

#include <memory>

#include "families/factory.h"
#include "families/scnet/scnet_manifest.h"
#include "runtime/runtime.h"

extern const FamilyEntry SCNET_FAMILY;

class ScnetFamily final : public ModelFamily {
 public:
  ScnetFamily() = default;
  ~ScnetFamily() override;
  ScnetFamily(const ScnetFamily &) = delete;
  ScnetFamily &operator=(const ScnetFamily &) = delete;

  // Takes a runtime share and opens the set's network, checked to take and
  // give the tensors of its chunk. Returns 0, or -1 with the message;
  // nothing held then.
  int load(ScnetSet set, int threads);

  const char *name() const override { return "scnet"; }
  // Chunks of the set's length at the request's overlap (see stream_layout.h).
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &request) const override;
  // The manifest's "sources", in its order.
  const StemLayout &stems() const override { return set_.sources; }
  uint32_t stems_available() const override { return (1u << set_.sources.count) - 1; }
  const char *const *options() const override { return SCNET_FAMILY.options; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return true; }
  // Measured with bench/progress_shares.cpp on the 2-core development
  // machine (an Intel Xeon under KVM, a load of 8 to 10 from other builds,
  // so in the process's CPU seconds), a 30 s MP3 into 16-bit WAV, a
  // random-weight set of the published small configuration and chunk (17
  // chunks of 6.8 CPU seconds each):
  // - statistics: the first pass took 0.0004 of the chunks' time over the
  //   song (in wall time as well);
  // - setup: the first chunk took 0.005 of a chunk more than a later one
  //   (0.05 in wall time, the load's spread); the runtime's set-up is paid
  //   when the set loads;
  // - finish: completing and renaming the five files took 0.0044 of a
  //   chunk.
  ProgressWeights progress_weights() const override {
    return {.statistics = 0.0004, .setup = 0.0, .finish = 0.0044};
  }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override;

 private:
  void release();

  ScnetSet set_;
  std::unique_ptr<SessionMaker> maker_;  // its run options serve every run of the session
  OrtSession *session_ = nullptr;
  bool held_ = false;  // a runtime share
};
