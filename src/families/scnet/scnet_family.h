// The scnet family: sparse compression networks that take a chunk of 11 s (or
// what the set's manifest says) as a spectrogram and give the spectrograms of
// all four stems at once; a set is one network, described by the folder's
// manifest.json. The track's level is taken out before the network and put
// back after, so the input is read twice.
#pragma once

#include <onnxruntime_c_api.h>

#include "families/factory.h"
#include "families/scnet/scnet_manifest.h"
#include "families/scnet/scnet_plan.h"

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
  const SegmentGeometry &geometry() const override { return geometry_; }
  int64_t analysed_length(int64_t samples) const override;
  bool is_last(int64_t c, int64_t length) const override;
  int64_t final_after(int64_t c) const override;
  int64_t chunks_run(int64_t c, int64_t length) const override;
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override;
  unsigned stems_available() const override { return (1u << N_STEMS) - 1; }
  unsigned modes() const override { return SCNET_FAMILY.modes; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return true; }
  ProgressWeights progress_weights() const override;
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override;

 private:
  void release();

  ScnetSet set_;
  ScnetPlan plan_{};
  SegmentGeometry geometry_{};
  OrtSession *session_ = nullptr;
  bool held_ = false;  // a runtime share
};
