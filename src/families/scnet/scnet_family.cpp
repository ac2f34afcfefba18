// The scnet family behind the family interface. Each chunk is cut from the
// stream (mirrored at the track's ends and padded to a whole chunk as the
// plan says), scaled to the track's level, run through the network, scaled
// back, and added under its fades into the engine's accumulators, which the
// engine divides by the fades' sums.
#include "families/scnet/scnet_family.h"

#include <cmath>
#include <new>

#include "families/scnet/chunk_call.h"
#include "families/scnet/stream_layout.h"
#include "families/scnet/track_level.h"
#include "frame/frame.h"
#include "frame/stage_timing.h"
#include "runtime/runtime.h"

namespace {

class ScnetRun final : public FamilyRun {
 public:
  ScnetRun(const ScnetSet &set, OrtSession *session, const ScnetPlan &plan,
           const FamilyRequest &request, const TrackStatistics &stats)
      : set_(set),
        session_(session),
        plan_(plan),
        track_(scnet_track(plan, stats.samples)),
        level_(track_level(stats)),
        wanted_(wanted_stems(request)) {
    for (int i = 0; i < wanted_.count; i++)
      wanted_slot_[scnet_slot_of(set, (Stem)wanted_.stem[i])] = true;
  }

  int allocate() {
    call_ = ChunkCall::create(plan_.chunk);
    return call_ ? 0 : -1;
  }

  int run_segment(const Segment &segment, float *const *acc) override {
    const ScnetChunkRange range = scnet_segment_chunks(track_, segment.index);
    for (int64_t k = range.first; k < range.end; k++) {
      const ScnetChunk chunk = scnet_chunk(plan_, track_, k);
      fill_chunk(segment, chunk);
      OM_STAGE_START(t_model);
      if (call_->run(session_, wanted_slot_, "OrtRun") != 0) return -1;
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
  void add_chunk(const Segment &segment, const ScnetChunk &chunk, float *const *acc) const {
    const int64_t offset = scnet_analysed_of(plan_, track_, chunk.start) - segment.start;
    for (int i = 0; i < wanted_.count; i++) {
      const float *stem = call_->stems(scnet_slot_of(set_, (Stem)wanted_.stem[i]));
      float *out = acc[i] + 2 * offset;
      for (int64_t t = 0; t < chunk.real; t++) {
        const float w = scnet_weight(plan_, chunk, t);
        for (int c = 0; c < 2; c++) {
          const float y = stem[c * plan_.chunk + t];
          out[2 * t + c] += w * level_out(level_, std::isfinite(y) ? y : 0.0f);
        }
      }
    }
  }

  const ScnetSet &set_;
  OrtSession *session_;
  ScnetPlan plan_;
  ScnetTrack track_;
  TrackLevel level_;
  WantedStems wanted_;
  bool wanted_slot_[SCNET_SOURCES] = {};
  std::unique_ptr<ChunkCall> call_;
};

int describe_scnet(const FamilyLoad &load, FamilyDescription *out) {
  ScnetSet set;
  if (parse_scnet_set(load.dir, load.manifest, &set) != 0) return -1;
  out->family = "scnet";
  out->stems = (1u << N_STEMS) - 1;
  return 0;
}

std::unique_ptr<ModelFamily> load_scnet(const FamilyLoad &load) {
  ScnetSet set;
  if (parse_scnet_set(load.dir, load.manifest, &set) != 0) return nullptr;
  auto family = std::unique_ptr<ScnetFamily>(new (std::nothrow) ScnetFamily);
  if (!family) {
    set_err("oom");
    return nullptr;
  }
  if (family->load(std::move(set), load.threads) != 0) return nullptr;
  return family;
}

}  // namespace

// Its network gives each stem whole: nothing shares the song out between them.
const FamilyEntry SCNET_FAMILY{"scnet", describe_scnet, load_scnet, 0};

ScnetFamily::~ScnetFamily() { release(); }

void ScnetFamily::release() {
  release_session(&session_);
  if (held_) runtime_release();
  held_ = false;
}

int ScnetFamily::load(ScnetSet set, int threads) {
  set_ = std::move(set);
  plan_ = scnet_plan(set_.chunk, SCNET_MAX_OVERLAP);
  geometry_ = scnet_geometry(plan_);
  if (runtime_acquire() != 0) return -1;
  held_ = true;
  SessionMaker maker;
  if (maker.prepare(threads, ModelMemory::AS_NEEDED) != 0 ||
      maker.open(set_.model.c_str(), &session_) != 0 ||
      check_scnet_io(session_, set_.model.c_str(), set_.chunk) != 0) {
    release();
    return -1;
  }
  return 0;
}

int64_t ScnetFamily::analysed_length(int64_t samples) const {
  return scnet_analysed_length(plan_, samples);
}

bool ScnetFamily::is_last(int64_t c, int64_t length) const {
  return scnet_is_last(plan_, c, length);
}

int64_t ScnetFamily::final_after(int64_t c) const { return scnet_final_after(plan_, c); }

int64_t ScnetFamily::chunks_run(int64_t c, int64_t length) const {
  return scnet_chunks_run(plan_, c, length);
}

void ScnetFamily::weight_sum(int64_t from, int64_t to, int64_t length, float *out) const {
  scnet_stream_weight_sums(plan_, from, to, length >= 0 ? length : SCNET_LENGTH_UNKNOWN, out);
}

ProgressWeights ScnetFamily::progress_weights() const {
  return {.statistics = 0.002, .setup = 0.0, .finish = 0.005};
}

std::unique_ptr<FamilyRun> ScnetFamily::start(const FamilyRequest &request,
                                              const TrackStatistics *stats) const {
  const TrackStatistics none;
  std::unique_ptr<ScnetRun> run;
  try {
    run.reset(new ScnetRun(set_, session_, plan_, request, stats ? *stats : none));
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return nullptr;
  }
  if (run->allocate() != 0) return nullptr;
  return run;
}
