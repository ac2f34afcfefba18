// The separation engine: the input streamed through a model family's
// segments, their overlap-added stems normalised by the family's weights,
// and the writing of the outputs, all while the input streams in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
#include "audio/sample_source.h"
#include "constants.h"
#include "families/request_options.h"
#include "stem_layout.h"
#include "stems.h"  // the classic outputs: the umx set's and the seven functions'

// Output is written in blocks of at most a tenth of a second.
inline constexpr int WRITE_BLOCK = 4410;
// Below this weight sum a sample counts as not covered (written as 0).
inline constexpr float WSUM_FLOOR = 0.0001f;

class ModelFamily;

// The most sets one separation runs side by side (an ensemble).
inline constexpr int MAX_ENSEMBLE_MEMBERS = 8;

// One set of an ensemble and what its stems weigh in the mean.
struct EngineMember {
  const ModelFamily *family;
  double weight;  // positive
};

// What a separation runs on and reports to: the family's models, and for a
// session's calls the progress callback and the cancel flag.
struct EngineContext {
  // The one set run; null when `members` is set.
  const ModelFamily *family;
  // Several sets whose stems are averaged (see separate_stream): 1 to
  // MAX_ENSEMBLE_MEMBERS of them, or null for `family` alone.
  const EngineMember *members = nullptr;
  int member_count = 0;
  // Called with the share of the whole work done (see SeparationProgress):
  // during the statistics pass, before the first segment and after every
  // segment but the last, never falling, below 1; and with 1.0 once the
  // files are in place after a success. A non-zero return cancels the
  // separation (ignored at 1.0).
  int (*progress)(double fraction, void *user) = nullptr;
  void *progress_user = nullptr;
  // Checked at every report and every block of the statistics pass: once
  // true, the separation stops as cancelled.
  const std::atomic<bool> *cancel = nullptr;
};

// The models of ombrelt_init (null before it succeeds and after
// ombrelt_cleanup), owned by the process state; set only by those two.
ModelFamily *process_family();
void set_process_family(ModelFamily *family);
// The context of ombrelt_separate and ombrelt_mute: the models of
// ombrelt_init.
EngineContext process_context();

// The status of a separation that was cancelled, with the message "cancelled".
inline constexpr int SEPARATION_CANCELLED = -2;

inline constexpr std::size_t OUTPUT_PATH_SIZE = 1200;

struct MemoryStems;

struct SeparationRequest {
  const char *out_dir;
  const char *base;     // output files are <out_dir>/<base>_<output name>.<ext>
  // One output that goes to a path of its own instead of its name in
  // out_dir (the kept part of a mute), or -1.
  int moved_output = -1;
  const char *moved_to = nullptr;
  // Bit 1 << o for each output o to write, indexed by the stems() layout of
  // the family run (for the umx family, by Output); the models run are
  // those the outputs need (see the family's start).
  uint32_t outputs = 0;
  // What the family is asked beyond plain stems (refused by a family that
  // does not take it).
  RequestOptions options{};
  // Set: the outputs are collected here instead of written to files, and
  // out_dir, base, format and the moved output are not used.
  MemoryStems *memory = nullptr;
  AudioFormat format = AudioFormat::WAV16;
};

struct SeparationResult {
  // The outputs of the family run, which name the members below.
  StemLayout layout;
  bool written[MAX_SET_OUTPUTS];
  // The output's path in out_dir (also for the moved output).
  char path[MAX_SET_OUTPUTS][OUTPUT_PATH_SIZE];
  int64_t samples;
  int64_t chunks;
  // Stereo samples of the input that held a NaN, an infinity or a value
  // beyond SAMPLE_LIMIT (nonfinite.h); they were taken as silence before
  // analysis.
  int64_t nonfinite_samples;
  // Samples of each output file (each channel's counted apart) that lay
  // beyond full scale and were clipped to it by a 16- or 24-bit format; 0
  // for float files and outputs in memory.
  int64_t clipped[MAX_SET_OUTPUTS];
  double duration_s;
  double elapsed_s;
  // Several sets: the most input samples held at once for their readings
  // of the input (InputTap::peak_held); 0 for one set, which reads the
  // input directly.
  int64_t input_held_peak;
};

// Reads the input from src and separates it into the wanted outputs,
// written as <out_dir>/<base>_<stem>.<ext> (or into request.memory). Nothing is
// made on disk before the input has delivered its first segment or ended with
// a valid length (for a family that needs the track's statistics: before it
// has been read to its end and rewound). Returns 0 (and clears the message), -1 with the message
// set with set_err, or SEPARATION_CANCELLED; a failure or a cancellation
// leaves nothing behind, but for a moved output that cannot go to its own
// path: every output is complete then and keeps its name in out_dir.
//
// With several sets (context.members) request.outputs index the sets'
// outputs together (ensemble_layout). Each set runs on the input as it
// would alone, on the outputs of those it names and holds the models for
// (an output none can make goes to the first set naming it, whose check
// then fails); a set with none of them does not run. The input is read
// once, through an InputTap, and the track statistics once when a set
// needs them. Output o is sum_m w_m x_m / sum_m w_m over the sets m that
// make it, x_m what set m alone would write. A mode one set does not take
// fails with that family's message; "chunks" is the sum of the sets'.
int separate_stream(const EngineContext &context, const SampleSource &src,
                    const SeparationRequest &request, SeparationResult *result);
// The same in the process context.
int separate_stream(const SampleSource &src, const SeparationRequest &request,
                    SeparationResult *result);

// A test-only hook, null by default: called with the name of each point the
// engine passes ("chunk" after every segment's models, "write" after every
// stretch of finished samples, "rename" before the files get their names).
inline void (*g_engine_hook)(const char *point) = nullptr;
inline void engine_point(const char *point) {
  if (g_engine_hook) g_engine_hook(point);
}
