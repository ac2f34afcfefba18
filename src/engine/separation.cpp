// separate_stream: the family's segments run as the input streams in, and
// each stretch of the stems is written as soon as no later segment can add
// to it. Memory stays at a few segments whatever the length of the input.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/engine.h"
#include "engine/nonfinite.h"
#include "engine/output_reasons.h"
#include "engine/padded_input.h"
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

// The engine's own buffers for one separation, sized by the family's
// geometry: the input window, one overlap-add accumulator per wanted stem,
// and the blocks on their way to the writers.
struct EngineWork {
  std::unique_ptr<float[]> input;  // 2 * (lookback + span)
  std::unique_ptr<float[]> acc[MAX_SET_STEMS];  // 2 * span each
  std::unique_ptr<WriteScratch[]> write;  // the writing's, MAX_SHARES: a share each

  // Returns 0, or -1 with "oom".
  int allocate(const SegmentGeometry &g, int n_wanted) {
    input.reset(new (std::nothrow) float[2 * (g.lookback + g.span)]());
    write.reset(new (std::nothrow) WriteScratch[MAX_SHARES]);
    bool ok = input && write;
    for (int i = 0; ok && i < n_wanted; i++) {
      acc[i].reset(new (std::nothrow) float[2 * g.span]());
      ok = (bool)acc[i];
    }
    if (!ok) set_err("oom");
    return ok ? 0 : -1;
  }
};

// The input window: samples [start, start + held) of the analysed stream
// in work.input, start being the current segment's start less the
// lookback (silence before the stream's first sample).
struct InputWindow {
  const SampleSource *src;
  EngineWork *work;
  int64_t size;  // lookback + span
  int64_t start;
  int64_t held;
  bool ended = false;
  int64_t nonfinite = 0;  // stereo samples read that held an unusable one (nonfinite.h)
};

// Reads until the window holds a whole segment or the input has ended.
int fill(InputWindow &in) {
  float *input = in.work->input.get();
  while (in.held < in.size && !in.ended) {
    int64_t got = in.src->read(in.src->self, input + 2 * in.held, in.size - in.held);
    if (got < 0) return -1;
    if (got == 0) in.ended = true;
    in.nonfinite += silence_nonfinite(input + 2 * in.held, got);
    in.held += got;
  }
  return 0;
}

// Moves the window and the accumulators on by one segment step.
void advance(InputWindow &in, const SegmentGeometry &g, int n_wanted) {
  float *input = in.work->input.get();
  std::memmove(input, input + 2 * g.step, sizeof(float) * 2 * (size_t)(in.held - g.step));
  in.held -= g.step;
  in.start += g.step;
  const size_t kept = 2 * (size_t)(g.span - g.step);
  for (int i = 0; i < n_wanted; i++) {
    float *acc = in.work->acc[i].get();
    std::memmove(acc, acc + 2 * g.step, sizeof(float) * kept);
    std::memset(acc + kept, 0, sizeof(float) * (2 * (size_t)g.span - kept));
  }
}

// Writes the input's samples among [from, to) of the analysed stems, which
// lie in the current segment (from `segment_start` on); the silence around
// the input is not written. length: the analysed length, or -1.
int write_finished(StemFiles &files, const SegmentPlan &plan, int threads, EngineWork &work,
                   int64_t segment_start, int n_wanted, const PaddedInput &padded, int64_t from,
                   int64_t to, int64_t length) {
  from = std::max(from, plan.geometry().lead);
  to = std::min(to, padded.input_end());
  if (from < to) {
    const float *acc[MAX_SET_STEMS];
    for (int i = 0; i < n_wanted; i++) acc[i] = work.acc[i].get() + 2 * (from - segment_start);
    const WeightSums weights = [&](int64_t at, int n, float *out) {
      plan.weight_sum(from + at, from + at + n, length, out);
    };
    if (write_stem_files(&files, acc, to - from, threads, weights) != 0) return -1;
  }
  engine_point("write");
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
  const ModelFamily &family = *context.family;
  const StemLayout &layout = family.stems();
  FamilyRequest asked;
  asked.outputs = request.outputs & layout.all_outputs();
  asked.options = request.options;
  if (family.refuse_mode(asked) != 0) return -1;
  const std::unique_ptr<SegmentPlan> plan = family.plan(asked);
  if (!plan) return -1;
  const SegmentGeometry &g = plan->geometry();
  const WantedStems wanted = wanted_stems(layout, asked);
  const int n_wanted = wanted.count;

  SeparationProgress progress(context, family, *plan, src);
  TrackStatistics stats;
  const bool with_stats = family.needs_track_statistics();
  if (with_stats) {
    const StatisticsProgress read_so_far = [&](int64_t read) {
      return progress.statistics_read(read);
    };
    int rc = read_track_statistics(src, family.name(), read_so_far, &stats);
    if (rc != 0) return rc;
    progress.statistics_done(stats.samples);
  }
  EngineWork work;
  if (work.allocate(g, n_wanted) != 0) return -1;

  // The engine reads the input with the family's silence around it and
  // writes back only the input's own stretch.
  PaddedInput padded(src, *plan);
  const SampleSource padded_src = padded.source();
  // Before the stream's first sample the window holds silence.
  InputWindow in{&padded_src, &work, g.lookback + g.span, -g.lookback, g.lookback};
  // Nothing is judged or made before the input has shown it can start.
  if (fill(in) != 0) return -1;

  if (plan_outputs(request, layout, result) != 0) return -1;
  if (family.check_models(asked) != 0) return -1;
  if (progress.segments_done(0, padded.input_samples(), in.ended)) {
    set_err("cancelled");
    return SEPARATION_CANCELLED;
  }
  std::unique_ptr<FamilyRun> run = family.start(asked, with_stats ? &stats : nullptr);
  if (!run) return -1;

  // A folder made here goes again when the separation fails: a failure
  // leaves nothing behind.
  const bool to_files = !request.memory;
  bool made_dir = false;
  if (to_files && prepare_out_dir(request, &made_dir) != 0) return -1;
  StemFiles files;
  if (to_files) remove_stale_temporaries(request.out_dir, *result, run_start);
  if (open_stem_files(&files, request, *result, wanted.stem, n_wanted, work.write.get()) != 0) {
    if (made_dir) (void)rmdir(request.out_dir);
    return -1;
  }

  float *acc[MAX_SET_STEMS] = {};
  for (int i = 0; i < n_wanted; i++) acc[i] = work.acc[i].get();
  int status = -1;
  int64_t written = 0;  // analysed samples of the stems already written
  for (int64_t c = 0;; c++) {
    if (c > 0 && fill(in) != 0) break;
    const int64_t available = in.start + in.held;
    const bool last = in.ended && plan->is_last(c, available);
    const int64_t start = c * g.step;
    const Segment segment{c, start, last, in.ended ? available : -1,
                          work.input.get() + 2 * g.lookback, in.held - g.lookback};
    if (run->run_segment(segment, acc) != 0) break;
    engine_point("chunk");
    const int64_t finished = last ? available : plan->final_after(c);
    // Once the input has ended its length is known, and the weights of
    // every stretch written from then on may depend on it.
    if (write_finished(files, *plan, family.work_threads(), work, start, n_wanted, padded, written,
                       finished, in.ended ? available : -1) != 0)
      break;
    written = finished;
    if (last) {
      result->samples = padded.input_samples();
      result->chunks = plan->chunks_run(c, available);
      result->nonfinite_samples = in.nonfinite;
      note_clipped_samples(files, result);
      status = 0;
      break;
    }
    if (progress.segments_done(c + 1, padded.input_samples(), in.ended)) {
      set_err("cancelled");
      status = SEPARATION_CANCELLED;
      break;
    }
    advance(in, g, n_wanted);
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
