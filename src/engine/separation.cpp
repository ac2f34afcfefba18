// separate_stream: the family's segments run as the input streams in, and
// each stretch of the stems is written as soon as no later segment can add
// to it. Memory stays at a few segments whatever the length of the input.
// Several sets (an ensemble) each run so, on one reading of the input, the
// one furthest behind first, and each stretch is written once every set has
// finished it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "engine/engine.h"
#include "engine/ensemble_layout.h"
#include "engine/ensemble_mix.h"
#include "engine/input_tap.h"
#include "engine/member_pipeline.h"
#include "engine/output_reasons.h"
#include "engine/separation_progress.h"
#include "engine/stem_files.h"
#include "engine/track_statistics.h"
#include "families/family.h"
#include "frame/frame.h"
#include "frame/work_shares.h"

namespace {

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The outputs each set is asked for (bits over its own layout) of
// `outputs` (bits over layout): one set takes every output; of several,
// each makes those it names and holds the models for, and an output that
// none makes goes to the first that names it, whose check of its models
// then says what it lacks.
void deal_outputs(const EngineMember *sets, int count, const StemLayout &layout, uint32_t outputs,
                  uint32_t *dealt) {
  if (count == 1) {
    dealt[0] = outputs;
    return;
  }
  for (int i = 0; i < count; i++) dealt[i] = outputs_made(*sets[i].family, layout, outputs);
  for (int o = 0; o < layout.outputs(); o++) {
    if (!(outputs & (1u << o))) continue;
    int first = -1;
    bool made = false;
    for (int i = 0; i < count; i++) {
      const int mine = family_output(*sets[i].family, layout, o);
      if (mine < 0) continue;
      if (first < 0) first = i;
      made = made || (dealt[i] & (1u << mine));
    }
    if (!made) dealt[first] |= 1u << family_output(*sets[first].family, layout, o);
  }
}

// The sets that run in one separation, each a member with its own reading
// of the input (through the tap when there are several).
struct Members {
  std::unique_ptr<MemberPipeline> owned[MAX_ENSEMBLE_MEMBERS];
  MemberPipeline *at[MAX_ENSEMBLE_MEMBERS] = {};
  int count = 0;
  std::unique_ptr<InputTap> tap;
  StemLayout layout;  // of the outputs: the sets' together

  // Returns 0, or -1 with the message (a mode a set does not take, "oom").
  int make(const EngineContext &context, const SeparationRequest &request,
           const SampleSource &src) {
    const EngineMember alone{context.family, 1.0};
    const EngineMember *sets = context.members ? context.members : &alone;
    const int sets_count = context.members ? context.member_count : 1;
    if (sets_count < 1 || sets_count > MAX_ENSEMBLE_MEMBERS) {
      set_err("an ensemble runs 1 to %d sets", MAX_ENSEMBLE_MEMBERS);
      return -1;
    }
    if (ensemble_layout(sets, sets_count, &layout) != 0) return -1;
    uint32_t dealt[MAX_ENSEMBLE_MEMBERS] = {};
    deal_outputs(sets, sets_count, layout, request.outputs & layout.all_outputs(), dealt);
    FamilyRequest asked[MAX_ENSEMBLE_MEMBERS];
    for (int i = 0; i < sets_count; i++) {
      // A set that makes none of the outputs does not run.
      if (sets_count > 1 && dealt[i] == 0) continue;
      asked[count].outputs = dealt[i];
      asked[count].options = request.options;
      if (sets[i].family->refuse_mode(asked[count]) != 0) return -1;
      owned[count].reset(new (std::nothrow) MemberPipeline(*sets[i].family, sets[i].weight));
      if (!owned[count]) return oom();
      at[count] = owned[count].get();
      count++;
    }
    if (count == 0) {
      set_err("no outputs asked");
      return -1;
    }
    if (count > 1) {
      tap.reset(new (std::nothrow) InputTap(src, count));
      if (!tap) return oom();
    }
    for (int i = 0; i < count; i++)
      if (at[i]->prepare(asked[i], tap ? tap->reader(i) : src) != 0) return -1;
    return 0;
  }

  static int oom() {
    set_err("oom");
    return -1;
  }

  // The member to run next: the one whose stems are final the least far.
  MemberPipeline *furthest_behind() const {
    MemberPipeline *next = nullptr;
    for (int i = 0; i < count; i++)
      if (!at[i]->done() && (!next || at[i]->finished() < next->finished())) next = at[i];
    return next;
  }
  // Every input sample before this one is final in every member.
  int64_t finished() const {
    int64_t finished = at[0]->finished();
    for (int i = 1; i < count; i++) finished = std::min(finished, at[i]->finished());
    return finished;
  }
  bool done() const { return !furthest_behind(); }
  // Of the input: the samples read so far, and whether it has ended.
  int64_t input_samples() const {
    int64_t read = 0;
    for (int i = 0; i < count; i++) read = std::max(read, at[i]->input_samples());
    return read;
  }
  bool input_ended() const {
    for (int i = 0; i < count; i++)
      if (at[i]->input_ended()) return true;
    return false;
  }
  int work_threads() const {
    int threads = 1;
    for (int i = 0; i < count; i++) threads = std::max(threads, at[i]->family().work_threads());
    return threads;
  }
};

// The one reading of the input for the track's statistics, when a member
// needs them. Returns 0, -1 with the message, or SEPARATION_CANCELLED.
int read_statistics(const Members &members, const SampleSource &src,
                    SeparationProgress &progress, TrackStatistics *stats) {
  for (int i = 0; i < members.count; i++) {
    const ModelFamily &family = members.at[i]->family();
    if (!family.needs_track_statistics()) continue;
    const StatisticsProgress read_so_far = [&](int64_t read) {
      return progress.statistics_read(read);
    };
    const int rc = read_track_statistics(src, family.name(), read_so_far, stats);
    if (rc == 0) progress.statistics_done(stats->samples);
    return rc;
  }
  return 0;
}

}  // namespace

int separate_stream(const SampleSource &src, const SeparationRequest &request,
                    SeparationResult *result) {
  return separate_stream(process_context(), src, request, result);
}

int separate_stream(const EngineContext &context, const SampleSource &src,
                    const SeparationRequest &request, SeparationResult *result) {
  const double start_time = seconds_now();
  timespec run_start{};  // on the wall clock, as files' times are
  clock_gettime(CLOCK_REALTIME, &run_start);
  *result = SeparationResult{};
  Members members;
  if (members.make(context, request, src) != 0) return -1;
  const int n = members.count;
  ProgressPart parts[MAX_ENSEMBLE_MEMBERS];
  for (int i = 0; i < n; i++) parts[i] = {&members.at[i]->family(), &members.at[i]->plan()};
  SeparationProgress progress(context, parts, n, src);
  TrackStatistics stats;
  int rc = read_statistics(members, src, progress, &stats);
  if (rc != 0) return rc;
  std::unique_ptr<WriteScratch[]> scratch(new (std::nothrow) WriteScratch[MAX_SHARES]);
  if (!scratch) return Members::oom();

  // Nothing is judged or made before the input has shown it can start.
  for (int i = 0; i < n; i++)
    if (members.at[i]->fill() != 0) return -1;

  if (plan_outputs(request, members.layout, result) != 0) return -1;
  for (int i = 0; i < n; i++)
    if (members.at[i]->family().check_models(members.at[i]->asked()) != 0) return -1;
  int64_t segments[MAX_ENSEMBLE_MEMBERS] = {};
  if (progress.segments_done(segments, members.input_samples(), members.input_ended())) {
    set_err("cancelled");
    return SEPARATION_CANCELLED;
  }
  for (int i = 0; i < n; i++)
    if (members.at[i]->start(&stats) != 0) return -1;

  // A folder made here goes again when the separation fails: a failure
  // leaves nothing behind.
  const bool to_files = !request.memory;
  bool made_dir = false;
  if (to_files && prepare_out_dir(request, &made_dir) != 0) return -1;
  StemFiles files;
  if (to_files) remove_stale_temporaries(request.out_dir, *result, run_start);
  // One member writes its stems as they are; several, their mean.
  WantedStems every_stem;
  for (int s = 0; s < members.layout.count; s++) every_stem.stem[every_stem.count++] = s;
  const WantedStems &wanted = n == 1 ? members.at[0]->wanted() : every_stem;
  if (open_stem_files(&files, request, *result, wanted.stem, wanted.count, scratch.get()) != 0) {
    if (made_dir) (void)rmdir(request.out_dir);
    return -1;
  }
  EnsembleMix mix;
  if (n > 1) {
    write_each_from_own_source(&files);
    if (mix.prepare(files, members.layout, members.at, n) != 0) {
      abandon_stem_files(&files);
      if (made_dir) (void)rmdir(request.out_dir);
      return -1;
    }
  }
  const int threads = members.work_threads();
  int status = -1;
  int64_t written = 0;  // input samples of the outputs already written
  for (;;) {
    MemberPipeline &next = *members.furthest_behind();
    if (next.run_next() != 0) break;
    engine_point("chunk");
    for (int i = 0; i < n; i++) segments[i] = members.at[i]->segments_run();
    const int64_t finished = members.finished();
    if ((n == 1 ? next.write(files, written, finished)
                : mix.write(files, written, finished, threads)) != 0)
      break;
    engine_point("write");
    written = finished;
    if (members.done()) {
      result->samples = members.at[0]->input_samples();
      for (int i = 0; i < n; i++) result->chunks += members.at[i]->chunks();
      result->nonfinite_samples = members.at[0]->nonfinite_samples();
      if (members.tap) result->input_held_peak = members.tap->peak_held();
      note_clipped_samples(files, result);
      status = 0;
      break;
    }
    if (progress.segments_done(segments, members.input_samples(), members.input_ended())) {
      set_err("cancelled");
      status = SEPARATION_CANCELLED;
      break;
    }
  }

  if (status != 0 || finish_stem_files(&files) != 0) {
    abandon_stem_files(&files);
    if (made_dir) (void)rmdir(request.out_dir);
    return status == SEPARATION_CANCELLED ? status : -1;
  }
  result->duration_s = (double)result->samples / SAMPLE_RATE;
  result->elapsed_s = seconds_now() - start_time;
  clear_err();
  progress.succeeded();
  return 0;
}
