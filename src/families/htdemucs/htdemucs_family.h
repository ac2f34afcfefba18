// The htdemucs family: hybrid networks that see a window of 7.8 s (or what
// the set's manifest says) both as samples and as a spectrogram and give all
// four stems at once; a set is one network or a weighted bag of them,
// described by the folder's manifest.json. The track's level is taken out
// before the networks and put back after, so the input is read twice.
#pragma once

#include <onnxruntime_c_api.h>

#include <vector>

#include "families/factory.h"
#include "families/htdemucs/model_manifest.h"
#include "families/htdemucs/segment_plan.h"

extern const FamilyEntry HTDEMUCS_FAMILY;

class HtdemucsFamily final : public ModelFamily {
 public:
  HtdemucsFamily() = default;
  ~HtdemucsFamily() override;
  HtdemucsFamily(const HtdemucsFamily &) = delete;
  HtdemucsFamily &operator=(const HtdemucsFamily &) = delete;

  // Takes a runtime share and opens a session per member of set, each
  // checked to take and give the tensors of set's window. Returns 0, or -1
  // with the message; nothing held then.
  int load(HtdSet set, int threads);

  const char *name() const override { return "htdemucs"; }
  const SegmentGeometry &geometry() const override { return geometry_; }
  int64_t analysed_length(int64_t samples) const override { return samples; }
  bool is_last(int64_t c, int64_t length) const override;
  int64_t final_after(int64_t c) const override;
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override;
  unsigned stems_available() const override { return (1u << N_STEMS) - 1; }
  unsigned modes() const override { return HTDEMUCS_FAMILY.modes; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return true; }
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override;

 private:
  void release();

  HtdSet set_;
  HtdGrid grid_{};
  SegmentGeometry geometry_{};
  std::vector<OrtSession *> sessions_;  // one per member, in manifest order
  bool held_ = false;                   // a runtime share
};
