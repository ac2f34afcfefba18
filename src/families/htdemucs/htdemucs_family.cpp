// The htdemucs family behind the family interface. Each segment's window is
// cut from the stream around the segment (a short last segment is centred,
// with the audio before it and silence after), scaled to the track's level,
// run through every member that weighs a wanted stem, combined by the bag's
// weights, scaled back, and added under its triangle into the engine's
// accumulators, which the engine divides by the triangles' sums.
#include "families/htdemucs/htdemucs_family.h"

#include <algorithm>
#include <new>

#include "families/htdemucs/member_call.h"
#include "families/htdemucs/track_scale.h"
#include "families/manifest_family.h"
#include "frame/frame.h"
#include "frame/stage_timing.h"
#include "runtime/runtime.h"

namespace {

// See load: the handle's threads are split as for this many models at once.
constexpr int HTD_THREAD_SPLIT = 2;

// A member that runs for a request, the slots it gives a wanted stem, and
// its network.
struct MemberSlots {
  int member;
  bool slots[MAX_SET_STEMS];
  OrtSession *session = nullptr;
};

// The slots of the set's networks that give a wanted stem of the request:
// the set's stems are the networks' output slots, in order.
void wanted_slots(const HtdSet &set, const FamilyRequest &request, bool out[MAX_SET_STEMS]) {
  const WantedStems wanted = wanted_stems(set.sources, request);
  std::fill(out, out + MAX_SET_STEMS, false);
  for (int i = 0; i < wanted.count; i++) out[wanted.stem[i]] = true;
}

// The members a request runs, in manifest order, without their networks.
std::vector<MemberSlots> members_run(const HtdSet &set, const FamilyRequest &request) {
  bool wanted_slot[MAX_SET_STEMS];
  wanted_slots(set, request, wanted_slot);
  std::vector<MemberSlots> members;
  for (int m = 0; m < (int)set.members.size(); m++) {
    if (!htd_member_needed(set, m, wanted_slot)) continue;
    MemberSlots run{m, {}};
    // A member's other slots go unused: their spectral branch needs no
    // inverse transform.
    for (int slot = 0; slot < set.sources.count; slot++)
      run.slots[slot] = wanted_slot[slot] && set.members[m].weights[slot] > 0.0f;
    members.push_back(run);
  }
  return members;
}

// Whether every request runs member m: it weighs every source.
bool always_run(const HtdSet &set, int m) {
  for (int slot = 0; slot < set.sources.count; slot++)
    if (!(set.members[m].weights[slot] > 0.0f)) return false;
  return true;
}

// The windows of a set on their grid; the input is analysed as it is, with
// no silence around it.
class HtdPlan final : public SegmentPlan {
 public:
  explicit HtdPlan(const HtdGrid &grid)
      // A short last segment reads up to half a window before its offset.
      : grid_(grid), geometry_{grid.length, grid.stride, (grid.length - 1) / 2, 0} {}

  const SegmentGeometry &geometry() const override { return geometry_; }
  int64_t analysed_length(int64_t samples) const override { return samples; }
  bool is_last(int64_t c, int64_t length) const override {
    return (c + 1) * grid_.stride >= length;
  }
  int64_t final_after(int64_t c) const override { return htd_final_before(grid_, c); }
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override {
    htd_weight_sums(grid_, length >= 0 ? length : HTD_LENGTH_UNKNOWN, from, to - from, out);
  }

 private:
  HtdGrid grid_;
  SegmentGeometry geometry_;
};

class HtdRun final : public FamilyRun {
 public:
  // members: those the request runs, each with its network.
  HtdRun(const HtdSet &set, std::vector<MemberSlots> members, const OrtRunOptions *run_options,
         const HtdGrid &grid, const FamilyRequest &request, const TrackStatistics &stats)
      : set_(set),
        grid_(grid),
        scale_(track_scale(stats)),
        members_(std::move(members)),
        run_options_(run_options) {
    wanted_ = wanted_stems(set.sources, request);
    wanted_slots(set, request, wanted_slot_);
  }

  // The buffers: one network call's, and the bag's sum when several members
  // run. Returns 0, or -1 with the message.
  int allocate() {
    call_ = MemberCall::create(grid_.length, set_.sources.count);
    if (!call_) return -1;
    if (members_.size() > 1) {
      try {
        bag_.assign((std::size_t)set_.sources.count * 2 * grid_.length, 0.0f);
      } catch (const std::bad_alloc &) {
        set_err("oom");
        return -1;
      }
    }
    return 0;
  }

  int run_segment(const Segment &segment, float *const *acc) override {
    const HtdSegment s = htd_segment_at(grid_, segment.index,
                                        segment.length >= 0 ? segment.length : HTD_LENGTH_UNKNOWN);
    fill_window(segment, s);
    if (members_.size() > 1) std::fill(bag_.begin(), bag_.end(), 0.0f);
    OM_STAGE_START(t_model);
    for (const MemberSlots &run : members_) {
      if (call_->run(run.session, run_options_, run.slots, "OrtRun") != 0) return -1;
      if (members_.size() > 1) add_to_bag(run);
    }
    OM_STAGE_STOP(STAGE_MODEL, t_model);
    const float *stems = call_->stems();
    if (members_.size() > 1) {
      finish_bag();
      stems = bag_.data();
    }
    add_kept(s, stems, acc);
    return 0;
  }

 private:
  // The window around the segment, channel after channel, scaled; silence
  // before the stream and past what it holds.
  void fill_window(const Segment &segment, const HtdSegment &s) {
    float *window = call_->window();
    const int64_t length = grid_.length;
    for (int64_t i = 0; i < length; i++) {
      const int64_t from_start = i - s.keep_from;  // relative to segment.start
      const bool audio = segment.start + from_start >= 0 && from_start < segment.available;
      for (int c = 0; c < 2; c++)
        window[c * length + i] =
            audio ? normalise_sample(scale_, segment.samples[2 * from_start + c]) : 0.0f;
    }
  }

  void add_to_bag(const MemberSlots &run) {
    const int64_t per_slot = 2 * grid_.length;
    const float *stems = call_->stems();
    for (int slot = 0; slot < set_.sources.count; slot++) {
      if (!run.slots[slot]) continue;
      const float w = set_.members[run.member].weights[slot];
      float *sum = bag_.data() + slot * per_slot;
      const float *y = stems + slot * per_slot;
      for (int64_t k = 0; k < per_slot; k++) sum[k] += w * y[k];
    }
  }

  void finish_bag() {
    const int64_t per_slot = 2 * grid_.length;
    for (int slot = 0; slot < set_.sources.count; slot++) {
      if (!wanted_slot_[slot]) continue;
      float total = 0.0f;
      for (const HtdMember &member : set_.members) total += member.weights[slot];
      float *sum = bag_.data() + slot * per_slot;
      for (int64_t k = 0; k < per_slot; k++) sum[k] /= total;
    }
  }

  // Adds the kept part of each wanted stem, at the track's level, under the
  // triangle into the accumulators (interleaved, from the segment's offset).
  void add_kept(const HtdSegment &s, const float *stems, float *const *acc) const {
    const int64_t length = grid_.length;
    for (int i = 0; i < wanted_.count; i++) {
      const int slot = wanted_.stem[i];
      const float *left = stems + (slot * 2) * length + s.keep_from;
      const float *right = left + length;
      float *out = acc[i];
      for (int64_t k = 0; k < s.length; k++) {
        const float w = htd_triangle_weight(grid_, k);
        out[2 * k] += w * (left[k] * scale_.scale + scale_.mean);
        out[2 * k + 1] += w * (right[k] * scale_.scale + scale_.mean);
      }
    }
  }

  const HtdSet &set_;
  HtdGrid grid_;
  TrackScale scale_;
  WantedStems wanted_;
  bool wanted_slot_[MAX_SET_STEMS] = {};
  std::vector<MemberSlots> members_;  // the members that run, in manifest order
  const OrtRunOptions *run_options_;  // the family's, for every member's runs
  std::unique_ptr<MemberCall> call_;
  std::vector<float> bag_;  // (sources, 2, length) when several members run
};

int describe_htdemucs(const FamilyLoad &load, FamilyDescription *out) {
  return describe_manifest_family<HtdSet, parse_htd_set>(load, "htdemucs", out);
}

}  // namespace

// Its networks give each stem whole: nothing shares the song out between
// them, and its windows lie where the networks were trained to see them.
const char *const HTDEMUCS_OPTIONS[] = {nullptr};
const FamilyEntry HTDEMUCS_FAMILY{"htdemucs", describe_htdemucs,
    load_manifest_family<HtdemucsFamily, HtdSet, parse_htd_set>, HTDEMUCS_OPTIONS};

HtdemucsFamily::~HtdemucsFamily() { release(); }

void HtdemucsFamily::release() {
  for (OrtSession *&session : sessions_) release_session(&session);
  sessions_.clear();
  maker_.reset();
  if (held_) runtime_release();
  held_ = false;
}

int HtdemucsFamily::load(HtdSet set, int threads) {
  set_ = std::move(set);
  grid_ = htd_grid(set_.segment);
  if (runtime_acquire() != 0) return -1;
  held_ = true;
  maker_.reset(new (std::nothrow) SessionMaker);
  if (!maker_) {
    set_err("oom");
    release();
    return -1;
  }
  // The members run one after another, yet a handle of n threads gives each
  // n / 2 intra-op threads, as for two models at once: the split the family
  // has always had. The runtime's results depend on its thread count (3
  // threads against 1 change the stems' last bits), so moving to all n is a
  // change of output, for a measurement to decide.
  if (maker_->prepare(threads, HTD_THREAD_SPLIT, HTD_MODEL_MEMORY) != 0) {
    release();
    return -1;
  }
  sessions_.assign(set_.members.size(), nullptr);
  // What every separation runs loads now, so that a set of one network
  // fails at its opening, as it always has; a bag's other members wait for
  // a separation that needs them.
  for (int m = 0; m < (int)set_.members.size(); m++) {
    if (always_run(set_, m) && load_member(m) != 0) {
      release();
      return -1;
    }
  }
  return 0;
}

int HtdemucsFamily::load_member(int m) const {
  if (sessions_[m]) return 0;
  const char *path = set_.members[m].path.c_str();
  if (maker_->open(path, &sessions_[m]) != 0) return -1;
  if (check_member_io(sessions_[m], path, set_.segment, set_.sources.count) != 0) {
    release_session(&sessions_[m]);
    return -1;
  }
  return 0;
}

int HtdemucsFamily::members_loaded() const {
  std::lock_guard<std::mutex> hold(lock_);
  return (int)std::count_if(sessions_.begin(), sessions_.end(),
                            [](const OrtSession *session) { return session != nullptr; });
}

std::unique_ptr<SegmentPlan> HtdemucsFamily::plan(const FamilyRequest &) const {
  std::unique_ptr<SegmentPlan> plan(new (std::nothrow) HtdPlan(grid_));
  if (!plan) set_err("oom");
  return plan;
}

std::unique_ptr<FamilyRun> HtdemucsFamily::start(const FamilyRequest &request,
                                                 const TrackStatistics *stats) const {
  const TrackStatistics none;
  std::unique_ptr<HtdRun> run;
  try {
    std::vector<MemberSlots> members = members_run(set_, request);
    const OrtRunOptions *run_options = nullptr;
    {
      // A member that failed to load is tried again by a later separation.
      std::lock_guard<std::mutex> hold(lock_);
      for (MemberSlots &member : members) {
        if (load_member(member.member) != 0) return nullptr;
        member.session = sessions_[member.member];
      }
      run_options = maker_->run_options();
    }
    run.reset(new HtdRun(set_, std::move(members), run_options, grid_, request,
                         stats ? *stats : none));
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
  if (run->allocate() != 0) return nullptr;
  return run;
}
