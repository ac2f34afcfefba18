// A model family: what the generic streaming engine needs to know about a
// kind of separation model, and the one call through which it runs it.
//
// The engine reads the input as a stream of segments. Everything here is
// counted in stereo samples of the ANALYSED stream: `lead` samples of
// silence, then the input's N samples (the input's sample n is analysed
// sample lead + n), then silence up to analysed_length(N). Segment c starts
// at c * step, reads up to `span` samples from there and may read up to
// `lookback` samples before its start; analysed samples before 0 are
// silence. The engine holds [start - lookback, start + span) of the
// analysed stream while segment c runs, with one accumulator per wanted
// stem over [start, start + span), and writes an output sample once it is
// final: the accumulated value divided by the weight sum of that sample.
//
// Threading: a family object belongs to one handle (the models that
// sessions share, or the process state of ombrelt_init) and serves any
// number of separations at once, on any threads: its const functions may
// be called from several threads at the same time and keep no state of a
// separation (that is its run's). What a family changes after loading (a
// bag's members opened when first needed) it changes under a lock of its
// own; the runtime's sessions it shares between runs are run by several
// threads at once, which the runtime allows. A run is used only by the
// thread of the separation that started it; it may start threads of its
// own, joined before each of its calls returns.
//
// Messages: functions that fail return -1 (or null) with the reason set
// with set_err (frame/frame.h), which reaches the handle's caller.
#pragma once

#include <cstdint>
#include <memory>

#include "families/request_options.h"
#include "stem_layout.h"

// The file in a set's folder that names its family (and what else the
// family needs to know of the set); a folder without one is read as umx.
inline constexpr const char *SET_MANIFEST = "manifest.json";

// Where the segments lie, in samples of the analysed stream.
struct SegmentGeometry {
  int64_t span;      // samples a segment reads from its start on
  int64_t step;      // between the starts of consecutive segments (<= span)
  int64_t lookback;  // samples before its start that a segment may read
  int64_t lead;      // silence the engine puts before the input's first sample
};

// Mean and unbiased standard deviation of the channel-mean signal
// (left + right) / 2 over the WHOLE input (not the silence around it),
// unusable samples taken as silence as the separation takes them
// (silence_nonfinite), accumulated in double.
struct TrackStatistics {
  double mean = 0.0;
  double std = 0.0;
  int64_t samples = 0;  // the input's length N
};

// What the stages of a separation cost for a family, so that its progress
// rises with the time spent: in units of one segment's cost (a model call
// with the engine's work around it, the writing of what it finished
// included). The defaults count the segments alone.
struct ProgressWeights {
  // The first pass over the input (needs_track_statistics) against the
  // segments over the same input: 0.02 when reading the input once costs
  // 2 % of separating it.
  double statistics = 0.0;
  // Fixed costs, in segments: what the first segment costs beyond a
  // later one (where a runtime sets its work up on a model's first call
  // rather than when the set loads), and the completion of the files after
  // the last segment.
  double setup = 0.0;
  double finish = 0.0;
};

// What a separation asks of a family.
struct FamilyRequest {
  uint32_t outputs = 0;  // bits 1 << output of the family's stems() outputs to write
  // What it asks beyond plain stems, each read by the family it is for.
  RequestOptions options{};
};

// The stems whose accumulators the engine keeps for a request: those of
// layout.stems_needed(request.outputs), in the layout's stem order. acc[i]
// of a segment call is the i-th of them.
struct WantedStems {
  int stem[MAX_SET_STEMS];
  int count = 0;
};
inline WantedStems wanted_stems(const StemLayout &layout, const FamilyRequest &request) {
  WantedStems wanted;
  const uint32_t stems = layout.stems_needed(request.outputs);
  for (int s = 0; s < layout.count; s++)
    if (stems & (1u << s)) wanted.stem[wanted.count++] = s;
  return wanted;
}

// One segment, as the engine hands it to a run.
struct Segment {
  int64_t index;  // c, from 0
  int64_t start;  // c * step
  // Whether it is the last segment of the input; then `length` is known.
  bool last;
  // The analysed length (analysed_length(N)) once the input has ended and
  // the engine knows it, else -1. A run must give, for every sample that is
  // final after this segment, what it would give for the known length.
  int64_t length;
  // Interleaved stereo: float 0 is the left channel of analysed sample
  // `start`. Valid from samples - 2 * lookback (silence before the stream's
  // start) up to samples + 2 * available; the input has nothing beyond
  // `available` (silence there, not to be read).
  const float *samples;
  int64_t available;  // samples held from `start` on, at most span
};

// One separation on a family: its per-separation work buffers and state,
// allocated by ModelFamily::start and freed with it.
class FamilyRun {
 public:
  virtual ~FamilyRun() = default;
  // Runs segment c (called for c = 0, 1, ... in order, the last with
  // segment.last) and ADDS each wanted stem, weighted, into acc[i] (the
  // i-th of wanted_stems(family.stems(), request)); float 0 of acc[i] is the left channel
  // of analysed sample segment.start, and each holds 2 * span floats. Adds
  // nothing before `start`: the engine has written those samples already.
  // The engine divides the sum by weight_sum and writes it as it is.
  // Returns 0, or -1 with the message set (a failed model call).
  virtual int run_segment(const Segment &segment, float *const *acc) = 0;
};

// Where the segments of one separation lie and what each analysed sample
// weighs: the family's geometry for the request it was made for. Its
// functions may be called from any thread.
class SegmentPlan {
 public:
  virtual ~SegmentPlan() = default;

  // In analysed-stream samples.
  virtual const SegmentGeometry &geometry() const = 0;
  // The analysed length of an input of `samples` samples: lead + samples +
  // the silence after the input (at least lead + samples).
  virtual int64_t analysed_length(int64_t samples) const = 0;
  // Whether segment c is the last one for an analysed stream of `length`
  // samples. Must be false when length >= c * step + span, so that a
  // segment whose samples all arrived is never taken for the last before
  // the input has said it ended.
  virtual bool is_last(int64_t c, int64_t length) const = 0;
  // After non-last segment c has run, every analysed sample before this one
  // is final (no later segment adds to it). Between (c + 1) * step and
  // c * step + span.
  virtual int64_t final_after(int64_t c) const = 0;
  // The model chunks that segments 0 .. c ran, c being the last segment of
  // an analysed stream of `length` samples: what a result reports as its
  // "chunks". For a family whose segment is one chunk, c + 1.
  virtual int64_t chunks_run(int64_t c, int64_t length) const {
    (void)length;
    return c + 1;
  }
  // Fills out[0 .. to - from) with the weight sum of analysed samples from
  // .. to - 1 over the segments: what the accumulators are divided by.
  // `length` is the analysed length once the input has ended (for the
  // samples of the segment that saw its end and of every later one), and -1
  // before: the values for samples final at that point must then be those
  // of the length the input will have.
  // A sample whose sum is at most WSUM_FLOOR (engine/engine.h) is written as
  // silence.
  virtual void weight_sum(int64_t from, int64_t to, int64_t length, float *out) const = 0;
};

class ModelFamily {
 public:
  virtual ~ModelFamily() = default;

  // Its name in a set's manifest and in ombrelt_session_models: "umx".
  virtual const char *name() const = 0;

  // ---- where a separation's segments lie ----
  // The plan of one separation of `request` (whose options may move the
  // segments): held by the engine for the separation, the family
  // outliving it. Null with the message ("oom") on failure.
  virtual std::unique_ptr<SegmentPlan> plan(const FamilyRequest &request) const = 0;

  // What its stages cost, for the progress reports (see ProgressWeights).
  virtual ProgressWeights progress_weights() const { return {}; }

  // How many threads a separation may keep busy at once with its work
  // outside the model calls, the engine's writing of the outputs included
  // (see run_shares): 1, or 2 where the handle's threads give it both cores.
  virtual int work_threads() const { return 1; }

  // ---- what the set can do ----
  // The stems the set names, in its order, and the outputs made of them:
  // what a request's outputs and a run's accumulators are indexed by.
  virtual const StemLayout &stems() const = 0;
  // Bits 1 << stem of stems() that this set can make (a partial umx set
  // makes fewer than its four).
  virtual uint32_t stems_available() const = 0;
  // The options the family takes (see request_options.h), the same for
  // each of its sets: its FamilyEntry's, so that a set's folder tells them
  // unloaded. A list ending with a null.
  virtual const char *const *options() const = 0;
  // The one place that refuses an option missing from options(), before
  // the input is read: returns 0, or -1 with the message ("htdemucs models
  // do not support wiener": of several switches the last asked, then
  // overlap).
  int refuse_mode(const FamilyRequest &request) const;
  // Whether the set holds the models the request needs, judged after the
  // input's first segment arrived and before anything is made. Returns 0,
  // or -1 naming the first missing model and what needs it.
  virtual int check_models(const FamilyRequest &request) const = 0;
  // Whether every segment needs the track statistics: the engine then reads
  // the whole input once before the first segment (it must be able to
  // rewind, see SampleSource) and hands them to start().
  virtual bool needs_track_statistics() const = 0;

  // Starts one separation: allocates its work buffers (on the heap, sized
  // by the geometry) and keeps what the segments need of the request and of
  // `stats` (null when needs_track_statistics() is false). Returns null with
  // the message ("oom") on failure. The family must outlive the run.
  virtual std::unique_ptr<FamilyRun> start(const FamilyRequest &request,
                                           const TrackStatistics *stats) const = 0;

  // How many of its networks are loaded now, for a family whose set loads
  // them as separations first need them (a bag); -1 for one that loads
  // its whole set when it opens. For the tests and the benchmark.
  virtual int members_loaded() const { return -1; }
};
