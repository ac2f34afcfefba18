// The scnet family behind the family interface. Each chunk is cut from the
// stream (mirrored at the track's ends and padded to a whole chunk as the
// plan says), scaled to the track's level, run through the network, scaled
// back, and added under its fades into the engine's accumulators, which the
// engine divides by the fades' sums.
#include "families/scnet/scnet_family.h"

#include <cmath>
#include <new>
#include <vector>

#include "families/scnet/chunk_call.h"
#include "families/scnet/stream_layout.h"
#include "families/scnet/track_level.h"
#include "families/manifest_family.h"
#include "frame/frame.h"
#include "frame/stage_timing.h"
#include "runtime/runtime.h"

namespace {

// The chunks of one separation laid onto the engine's stream.
class ScnetSegmentPlan final : public SegmentPlan {
 public:
  explicit ScnetSegmentPlan(const ScnetPlan &plan) : plan_(plan), geometry_(scnet_geometry(plan)) {}

  const SegmentGeometry &geometry() const override { return geometry_; }
  int64_t analysed_length(int64_t samples) const override {
    return scnet_analysed_length(plan_, samples);
  }
  bool is_last(int64_t c, int64_t length) const override { return scnet_is_last(plan_, c, length); }
  int64_t final_after(int64_t c) const override { return scnet_final_after(plan_, c); }
  int64_t chunks_run(int64_t c, int64_t length) const override {
    return scnet_chunks_run(plan_, c, length);
  }
  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override {
    scnet_stream_weight_sums(plan_, from, to, length >= 0 ? length : SCNET_LENGTH_UNKNOWN, out);
  }

 private:
  ScnetPlan plan_;
  SegmentGeometry geometry_;
};

// A family that takes the overlap takes every value the request may carry.
static_assert(SCNET_MAX_OVERLAP == MAX_OVERLAP);

// The chunk plan of a request: the set's chunk at the request's overlap,
// by default the published one.
ScnetPlan plan_for(const ScnetSet &set, const FamilyRequest &request) {
  const int overlap = request.options.overlap;
  return scnet_plan(set.chunk, overlap >= 1 && overlap <= SCNET_MAX_OVERLAP ? overlap
                                                                           : SCNET_DEFAULT_OVERLAP);
}

class ScnetRun final : public FamilyRun {
 public:
  ScnetRun(const ScnetSet &set, OrtSession *session, const OrtRunOptions *run_options,
           const ScnetPlan &plan, const FamilyRequest &request, const TrackStatistics &stats)
      : session_(session),
        run_options_(run_options),
        plan_(plan),
        track_(scnet_track(plan, stats.samples)),
        level_(track_level(stats)),
        wanted_(wanted_stems(set.sources, request)) {}

  int allocate() {
    call_ = ChunkCall::create(plan_.chunk);
    if (!call_) return -1;
    try {
      weights_.resize(plan_.chunk);
    } catch (const std::bad_alloc &) {
      set_err("oom");
      return -1;
    }
    return 0;
  }

  int run_segment(const Segment &segment, float *const *acc) override {
    const ScnetChunkRange range = scnet_segment_chunks(plan_, track_, segment.index);
    for (int64_t k = range.first; k < range.end; k++) {
      const ScnetChunk chunk = scnet_chunk(plan_, track_, k);
      fill_chunk(segment, chunk);
      OM_STAGE_START(t_model);
      if (call_->run(session_, run_options_, "OrtRun") != 0) return -1;
      OM_STAGE_STOP(STAGE_MODEL, t_model);
      add_chunk(segment, chunk, acc);
    }
    return 0;
  }

 private:
  // The chunk's samples of the track, scaled, channel after channel, padded
  // to the whole chunk by its own mirror image or by silence.
  void fill_chunk(const Segment &segment, const ScnetChunk &chunk) {
    float *x = call_->chunk();
    const int64_t stride = call_->padded();
    const int64_t lead = plan_.border;  // analysed sample of input sample 0
    for (int64_t t = 0; t < chunk.real; t++) {
      const int64_t at = lead + scnet_track_sample(track_, chunk.start + t) - segment.start;
      for (int c = 0; c < 2; c++) x[c * stride + t] = level_in(level_, segment.samples[2 * at + c]);
    }
    for (int c = 0; c < 2; c++) {
      float *channel = x + c * stride;
      for (int64_t t = chunk.real; t < plan_.chunk; t++)
        channel[t] = chunk.reflect_pad ? channel[2 * (chunk.real - 1) - t] : 0.0f;
    }
  }

  // Adds the chunk's real samples of each wanted stem, at the track's level,
  // under its fades into the accumulators (interleaved, from the segment's
  // start). A value the network leaves unusable counts as silence.
  void add_chunk(const Segment &segment, const ScnetChunk &chunk, float *const *acc) {
    const int64_t offset = scnet_analysed_of(plan_, track_, chunk.start) - segment.start;
    for (int64_t t = 0; t < chunk.real; t++) weights_[t] = scnet_weight(plan_, chunk, t);
    for (int i = 0; i < wanted_.count; i++) {
      // The set's stems are the network's output slots, in order.
      const int slot = wanted_.stem[i];
      float *out = acc[i] + 2 * offset;
      for (int c = 0; c < 2; c++) {
        const float *y = call_->waveform(slot, c);
        for (int64_t t = 0; t < chunk.real; t++) {
          const float v = std::isfinite(y[t]) ? y[t] : 0.0f;
          out[2 * t + c] += weights_[t] * level_out(level_, v);
        }
      }
    }
  }

  OrtSession *session_;
  const OrtRunOptions *run_options_;
  ScnetPlan plan_;
  ScnetTrack track_;
  TrackLevel level_;
  WantedStems wanted_;
  std::unique_ptr<ChunkCall> call_;
  std::vector<float> weights_;  // the current chunk's, over its real samples
};

int describe_scnet(const FamilyLoad &load, FamilyDescription *out) {
  return describe_manifest_family<ScnetSet, parse_scnet_set>(load, "scnet", out);
}

}  // namespace

// Its network gives each stem whole: nothing shares the song out between
// them. The overlap trades a little quality for speed.
const char *const SCNET_OPTIONS[] = {OVERLAP_OPTION, nullptr};
const FamilyEntry SCNET_FAMILY{"scnet", describe_scnet,
    load_manifest_family<ScnetFamily, ScnetSet, parse_scnet_set>, SCNET_OPTIONS};

ScnetFamily::~ScnetFamily() { release(); }

void ScnetFamily::release() {
  release_session(&session_);
  maker_.reset();
  if (held_) runtime_release();
  held_ = false;
}

int ScnetFamily::load(ScnetSet set, int threads) {
  set_ = std::move(set);
  if (runtime_acquire() != 0) return -1;
  held_ = true;
  maker_.reset(new (std::nothrow) SessionMaker);
  if (!maker_) {
    set_err("oom");
    release();
    return -1;
  }
  // One network runs at a time, with all of the handle's threads.
  if (maker_->prepare(threads, 1, ModelMemory::RECYCLED) != 0 ||
      maker_->open(set_.model.c_str(), &session_) != 0 ||
      check_scnet_io(session_, set_.model.c_str(), set_.chunk) != 0) {
    release();
    return -1;
  }
  return 0;
}

std::unique_ptr<SegmentPlan> ScnetFamily::plan(const FamilyRequest &request) const {
  std::unique_ptr<SegmentPlan> plan(new (std::nothrow) ScnetSegmentPlan(plan_for(set_, request)));
  if (!plan) set_err("oom");
  return plan;
}

std::unique_ptr<FamilyRun> ScnetFamily::start(const FamilyRequest &request,
                                              const TrackStatistics *stats) const {
  const TrackStatistics none;
  std::unique_ptr<ScnetRun> run;
  try {
    run.reset(new ScnetRun(set_, session_, maker_->run_options(), plan_for(set_, request),
                           request, stats ? *stats : none));
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
  if (run->allocate() != 0) return nullptr;
  return run;
}
