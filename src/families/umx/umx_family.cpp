// The umx family behind the family interface: its geometry is the chunk
// plan's, its runs are the chunk loop on the models of a folder.
//
// A segment of the engine is a batch of B consecutive chunks, B the chunks
// one model call takes (1 for models whose first axis is fixed): segment C
// holds chunks B*C .. B*C + B - 1, so it spans CHUNK_SPAN + (B - 1) *
// CHUNK_STEP samples and the next starts B * CHUNK_STEP later. Everything
// else (the frames, which chunk adds which of them, the window sums) is
// the chunk plan's, chunk by chunk, so that the stems are those of one
// chunk per call.
#include "families/umx/umx_family.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>

#include "engine/engine.h"
#include "families/umx/chunk_buffers.h"
#include "families/umx/chunk_loop.h"
#include "families/umx/chunk_plan.h"

namespace {

// Whether the request shares every bin out between the four stems.
bool shares_bins(const FamilyRequest &request) {
  return request.options.has(UMX_SUM_TO_MIX) || request.options.has(UMX_WIENER);
}

// The models a request runs, as bits 1 << Stem: those of its outputs, and
// all four for the modes that share every bin between them.
unsigned stems_run(const FamilyRequest &request) {
  if (shares_bins(request)) return (1u << N_STEMS) - 1;
  return stems_needed(request.outputs);
}

// Sets present[s] for each stem whose model file is in dir. Returns 0 when
// at least one is, else -1 with "model folder <dir> holds no stem model
// (<the four names>)".
int find_stem_models(const char *dir, bool present[N_STEMS]) {
  bool any = false;
  std::string names;
  for (int s = 0; s < N_STEMS; s++) {
    struct stat st;
    const std::string path = std::string(dir) + "/" + STEM_FILES[s];
    present[s] = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    any |= present[s];
    names += std::string(names.empty() ? "" : s + 1 == N_STEMS ? " or " : ", ") + STEM_FILES[s];
  }
  if (!any) set_err("model folder %s holds no stem model (%s)", dir, names.c_str());
  return any ? 0 : -1;
}

// Segments of `blocks` chunks: segment C holds chunks blocks * C ..
// blocks * C + blocks - 1.
class UmxPlan final : public SegmentPlan {
 public:
  explicit UmxPlan(int blocks)
      : blocks_(blocks),
        geometry_{CHUNK_SPAN + (blocks - 1) * CHUNK_STEP, blocks * CHUNK_STEP, 0, LEAD_PAD} {}

  const SegmentGeometry &geometry() const override { return geometry_; }

  int64_t analysed_length(int64_t samples) const override { return padded_length(samples); }

  // Segment c is the last when its last chunk is the plan's last or beyond it.
  bool is_last(int64_t c, int64_t length) const override {
    return is_last_chunk((c + 1) * blocks_ - 1, length);
  }

  int64_t final_after(int64_t c) const override {
    return ((c + 1) * blocks_ - 1) * CHUNK_STEP + FINAL_AFTER_CHUNK;
  }

  // The chunks, not the batches: a result says the same whatever a call takes.
  int64_t chunks_run(int64_t, int64_t length) const override { return make_plan(length).n_chunks; }

  void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const override {
    // A length not yet known: a plan whose frames reach past `to` has every
    // frame that covers the samples before it.
    compute_wsum_range(make_plan(length >= 0 ? length : to + N_FFT), from, to, out);
  }

 private:
  int blocks_;
  SegmentGeometry geometry_;
};

class UmxRun final : public FamilyRun {
 public:
  // Keeps its own copy of the set's calls, so that a later
  // set_blocks_per_call changes later runs only.
  UmxRun(const ModelSet &models, const FamilyRequest &request)
      : models_(models),
        sum_to_mix_(request.options.has(UMX_SUM_TO_MIX)),
        wiener_(request.options.has(UMX_WIENER)) {
    const WantedStems wanted = wanted_stems(classic_layout(), request);
    const unsigned runs = stems_run(request);
    for (int s = 0; s < N_STEMS; s++) {
      if (!(runs & (1u << s))) continue;
      const int *slot = std::find(wanted.stem, wanted.stem + wanted.count, s);
      slot_[n_runs_] = slot == wanted.stem + wanted.count ? -1 : (int)(slot - wanted.stem);
      runs_[n_runs_++] = s;
    }
  }

  // Allocates the buffers of one batch; false when memory runs out.
  bool allocate() {
    buffers_ = make_chunk_buffers(models_.blocks, n_runs_);
    return buffers_ != nullptr;
  }

  int run_segment(const Segment &segment, float *const *acc) override {
    const int batch = models_.blocks;
    const int64_t first = segment.index * batch;
    // Until the input has ended, a plan for a longer input gives the same
    // frames, windows and sums for everything this batch finishes.
    const ChunkPlan plan = make_plan(
        segment.last ? segment.length : segment.start + CHUNK_SPAN + (batch - 1) * CHUNK_STEP);
    // The last batch runs only the chunks the plan has.
    const int count = (int)std::min<int64_t>(batch, plan.n_chunks - first);
    if (count <= 0) return 0;  // never for a segment is_last allows; no empty model call
    ChunkFrames chunks[MAX_BLOCKS_PER_CALL];
    for (int j = 0; j < count; j++)
      chunks[j] = {keep_from(plan, first + j), chunk_frames(plan, first + j)};
    float *run_acc[N_STEMS];
    for (int j = 0; j < n_runs_; j++) run_acc[j] = slot_[j] < 0 ? nullptr : acc[slot_[j]];
    const ChunkJob job{&models_, buffers_.get(), runs_, n_runs_, sum_to_mix_, wiener_,
                       models_.at_once};
    const ChunkInput in{segment.samples, segment.available};
    return run_chunks(job, in, chunks, count, run_acc);
  }

 private:
  const ModelSet models_;
  std::unique_ptr<ChunkBuffers> buffers_;
  int runs_[N_STEMS] = {};
  int slot_[N_STEMS] = {};  // the accumulator of runs_[j], -1 for none
  int n_runs_ = 0;
  bool sum_to_mix_;
  bool wiener_;
};

int describe_umx(const FamilyLoad &load, FamilyDescription *out) {
  bool present[N_STEMS];
  if (find_stem_models(load.dir, present) != 0) return -1;
  out->family = "umx";
  out->layout = classic_layout();
  out->stems = 0;
  for (int s = 0; s < N_STEMS; s++)
    if (present[s]) out->stems |= 1u << s;
  return 0;
}

std::unique_ptr<ModelFamily> load_umx(const FamilyLoad &load) {
  bool present[N_STEMS];
  if (!load.whole_set && find_stem_models(load.dir, present) != 0) return nullptr;
  auto family = std::unique_ptr<UmxFamily>(new (std::nothrow) UmxFamily);
  if (!family) {
    set_err("oom");
    return nullptr;
  }
  if (family->load(load.dir, load.threads, load.whole_set ? nullptr : present) != 0)
    return nullptr;
  return family;
}

}  // namespace

const char *const UMX_OPTIONS[] = {UMX_SUM_TO_MIX, UMX_WIENER, nullptr};
const FamilyEntry UMX_FAMILY{"umx", describe_umx, load_umx, UMX_OPTIONS};

UmxFamily::~UmxFamily() {
  if (held_) {
    release_models(sessions);
    runtime_release();
  }
}

int UmxFamily::load(const char *dir, int threads, const bool *present) {
  if (runtime_acquire() != 0) return -1;
  if (load_models(dir, threads, sessions, present) != 0) {
    runtime_release();
    return -1;
  }
  held_ = true;
  dir_ = dir;
  models_.dir = dir_.c_str();
  int intra_threads = 0;
  model_threads_for(threads, MODELS_AT_ONCE, &models_.at_once, &intra_threads);
  // Batches only when every model takes them: one model of a fixed first
  // axis (a user's file, an older set) would fail on a second block.
  bool batches = true;
  for (int s = 0; s < N_STEMS; s++)
    if (sessions[s] && !takes_many_blocks(sessions[s])) batches = false;
  set_blocks_per_call(batches ? BLOCKS_PER_CALL : 1);
  return 0;
}

void UmxFamily::set_blocks_per_call(int blocks) {
  models_.blocks = std::clamp(blocks, 1, MAX_BLOCKS_PER_CALL);
}

std::unique_ptr<SegmentPlan> UmxFamily::plan(const FamilyRequest &) const {
  std::unique_ptr<SegmentPlan> plan(new (std::nothrow) UmxPlan(models_.blocks));
  if (!plan) set_err("oom");
  return plan;
}

uint32_t UmxFamily::stems_available() const {
  uint32_t stems = 0;
  for (int s = 0; s < N_STEMS; s++)
    if (sessions[s]) stems |= 1u << s;
  return stems;
}

// The cores that run two models at once serve the signal work too.
int UmxFamily::work_threads() const { return models_.at_once; }

// A session may hold only some of the four models: a request is refused,
// before anything is made, when one of the models it runs is not held. The
// message names the first such model and the output or mode that needs it.
int UmxFamily::check_models(const FamilyRequest &request) const {
  const unsigned runs = stems_run(request);
  for (int s = 0; s < N_STEMS; s++) {
    if (!(runs & (1u << s)) || sessions[s]) continue;
    const bool in_mix = (stems_needed(1u << OUT_INSTRUMENTAL) >> s) & 1u;
    const char *needer = UMX_SUM_TO_MIX;
    if (request.outputs & (1u << s))
      needer = OUTPUT_NAMES[s];
    else if ((request.outputs & (1u << OUT_INSTRUMENTAL)) && in_mix)
      needer = OUTPUT_NAMES[OUT_INSTRUMENTAL];
    else if (request.options.has(UMX_WIENER))
      needer = UMX_WIENER;
    set_err("model folder %s lacks %s, needed for %s", dir_.c_str(), STEM_FILES[s], needer);
    return -1;
  }
  return 0;
}

std::unique_ptr<FamilyRun> UmxFamily::start(const FamilyRequest &request,
                                             const TrackStatistics *) const {
  std::unique_ptr<UmxRun> run(new (std::nothrow) UmxRun(models_, request));
  if (!run || !run->allocate()) {
    set_err("oom");
    return nullptr;
  }
  return run;
}

OrtSession **umx_process_sessions() {
  static OrtSession *none[N_STEMS];
  auto *umx = dynamic_cast<UmxFamily *>(process_family());
  return umx ? umx->sessions : none;
}
