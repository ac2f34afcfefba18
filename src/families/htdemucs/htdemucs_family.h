// The htdemucs family: hybrid networks that see a window of 7.8 s (or what
// the set's manifest says) both as samples and as a spectrogram and give all
// four stems at once; a set is one network or a weighted bag of them,
// described by the folder's manifest.json. The track's level is taken out
// before the networks and put back after, so the input is read twice.
#pragma once

#include <onnxruntime_c_api.h>

#include <memory>
#include <mutex>
#include <vector>

#include "families/factory.h"
#include "families/htdemucs/model_manifest.h"
#include "families/htdemucs/segment_plan.h"
#include "runtime/runtime.h"

extern const FamilyEntry HTDEMUCS_FAMILY;

class HtdemucsFamily final : public ModelFamily {
 public:
  HtdemucsFamily() = default;
  ~HtdemucsFamily() override;
  HtdemucsFamily(const HtdemucsFamily &) = delete;
  HtdemucsFamily &operator=(const HtdemucsFamily &) = delete;

  // Takes a runtime share and opens the networks that every separation
  // runs (those that weigh every source: a set of one network, the first
  // of a bag whose others weigh some sources only); the others open when a
  // separation first needs them (start). Each is checked to take and give
  // the tensors of set's window. Returns 0, or -1 with the message; nothing
  // held then.
  int load(HtdSet set, int threads);

  const char *name() const override { return "htdemucs"; }
  // Windows of the set's length on the grid of its stride.
  std::unique_ptr<SegmentPlan> plan(const FamilyRequest &request) const override;
  // The manifest's "sources", in its order.
  const StemLayout &stems() const override { return set_.sources; }
  uint32_t stems_available() const override { return (1u << set_.sources.count) - 1; }
  const char *const *options() const override { return HTDEMUCS_FAMILY.options; }
  int check_models(const FamilyRequest &) const override { return 0; }
  bool needs_track_statistics() const override { return true; }
  // Measured with bench/progress_shares.cpp on the 2-core development
  // machine (an Intel Xeon under KVM, a load of 5 to 9 from other builds,
  // so in the process's CPU seconds as well as wall seconds), a 60 s MP3
  // into 16-bit WAV or FLAC, random-weight sets of 7.8 s windows (11 of
  // them):
  // - statistics: the first pass took 0.0012 of the windows' CPU time over
  //   the song with the full-size network (0.0006 to 0.0016 in wall time),
  //   0.0044 with the reduced one (0.0045 to 0.0058);
  // - setup: the first window took no more than a later one: -0.09 and
  //   +0.04 of a window in CPU time full size (-0.28 to +0.40 in wall time
  //   over six runs, the load's spread), -0.06 reduced; the runtime's
  //   set-up is paid when the set loads;
  // - finish: completing and renaming the five files took 0.0009 of a
  //   window full size, 0.004 to 0.015 reduced.
  ProgressWeights progress_weights() const override {
    return {.statistics = 0.002, .setup = 0.0, .finish = 0.005};
  }
  // Opens the networks of the members the request runs that are not open
  // yet; fails, with the runtime's message or check_member_io's, when one
  // cannot be (a later separation tries it again).
  std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                   const TrackStatistics *stats) const override;
  int members_loaded() const override;

 private:
  void release();
  // Opens member m's network unless it is open. Under lock_ once loaded.
  // Returns 0, or -1 with the message; nothing of m held then.
  int load_member(int m) const;

  HtdSet set_;
  HtdGrid grid_{};
  // Separations on any threads open members as they need them: lock_
  // guards sessions_ and maker_. A network, once open, is only read until
  // the family goes (the runtime runs one session on several threads).
  mutable std::mutex lock_;
  mutable std::unique_ptr<SessionMaker> maker_;   // the options members open with
  mutable std::vector<OrtSession *> sessions_;  // one per member, in manifest order; null unopened
  bool held_ = false;                           // a runtime share
};
