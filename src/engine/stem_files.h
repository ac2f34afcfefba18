// The output files of one separation, open side by side while the stems
// stream out. Each is written under a hidden temporary name beside its final
// one, .<name>.<pid>.tmp, and gets its final name only when the whole
// separation has succeeded: a failure, or a process killed on the way,
// leaves no stem under a final name that is not complete, and never touches
// a file that already had that name. The one exception is a moved output
// that cannot go to its own path: the stems are complete by then, and they
// all get their names in out_dir as after a success (see finish_stem_files).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "audio/audio.h"
#include "engine/engine.h"

// Outputs collected in memory: data[o] holds 2 * frames floats of output o
// of the layout, interleaved stereo, or is null when o is not written. Each buffer has room
// for `capacity` frames. Free with memory_stems_free.
struct MemoryStems {
  float *data[MAX_SET_OUTPUTS];
  int64_t frames;
  int64_t capacity;
};
void memory_stems_free(MemoryStems *memory);

// The work space of one share of the writing (see write_stem_files).
struct WriteScratch {
  float wsum[WRITE_BLOCK];       // the weight sums of one block of samples
  float block[2 * WRITE_BLOCK];  // one block of normalised samples
};

struct StemFiles {
  int count = 0;
  const SeparationRequest *request = nullptr;  // the request the files were opened for
  MemoryStems *memory = nullptr;  // set: the outputs go here, not to files
  WriteScratch *scratch = nullptr;  // MAX_SHARES of them
  int id[MAX_SET_OUTPUTS];       // the output of each file, ascending
  int sources[MAX_SET_OUTPUTS];  // accumulators summed into it: 1, or the mix's stems
  int source[MAX_SET_OUTPUTS][MAX_SET_STEMS];  // their indices among the wanted stems
  AudioOut out[MAX_SET_OUTPUTS];
  const char *path[MAX_SET_OUTPUTS];  // the final names, in the result
  char temp[MAX_SET_OUTPUTS][OUTPUT_PATH_SIZE + 32];
};

// Formats <out_dir>/<base>_<suffix>.<extension> into path (OUTPUT_PATH_SIZE
// bytes).
// A name or path that does not fit is refused rather than cut: cut names can
// coincide (a long base name leaves every stem the same first 127
// characters), and each file would then overwrite the one before it while
// the report names them all. Returns 0, or -1 with the message in g_err.
int output_path(char *path, const char *out_dir, const char *base, const char *suffix,
                const char *extension);

// Marks the outputs of layout that will be written, keeps the layout in
// result and names the outputs into result->path (files only): each
// <out_dir>/<base>_<layout.output_name(o)>.<ext>. Returns 0, or -1 when a
// name does not fit. Makes nothing on disk.
int plan_outputs(const SeparationRequest &request, const StemLayout &layout,
                 SeparationResult *result);

// Removes, in out_dir, the hidden temporaries (temporary_name.h) of any
// name that a process now gone left there (it was killed), and those of the
// outputs marked in result left by an earlier call of this process: only
// plain files, each last changed before run_start (wall clock), the time
// the separation began. Nothing else is touched.
void remove_stale_temporaries(const char *out_dir, const SeparationResult &result,
                              const timespec &run_start);

// Opens the temporary of every output marked in result (or sets up the
// memory outputs of the request), with `scratch` (MAX_SHARES of them) as
// work space; wanted[i] is the stem (of result.layout) of accumulator i (see
// wanted_stems). The instrumental mix sums the layout's accompaniment in
// stem order. The request must outlive the files. Returns 0, or -1 with the writer's
// message (naming the final path; see output_reasons.h for a session's
// wording); nothing is left open or on disk then.
int open_stem_files(StemFiles *files, const SeparationRequest &request,
                    const SeparationResult &result, const int wanted[MAX_SET_STEMS], int n_wanted,
                    WriteScratch *scratch);

// The accumulators that output o of layout sums (1, or the instrumental
// mix's stems in their order), as indices among the wanted stems (wanted[i]
// the stem of accumulator i) into source. Returns their count.
int output_sources(const StemLayout &layout, int output, const int *wanted, int n_wanted,
                   int source[MAX_SET_STEMS]);

// Makes each open file written from the accumulator of its own index alone
// (the k-th file, in output order, from acc[k]): for outputs that are
// combined before the writing, as an ensemble's are.
void write_each_from_own_source(StemFiles *files);

// The weight sums of `n` samples from sample `at` of a stretch being written
// into out: what its accumulators are divided by. Called from the threads
// of the writing at once.
using WeightSums = std::function<void(int64_t at, int n, float *out)>;

// Normalises `count` samples of the accumulators (acc[i] of wanted stem i,
// at the first of those samples) by the weights and appends them to every
// output, in blocks of WRITE_BLOCK samples. The outputs are dealt out between
// up to `threads` shares (run_shares), each output written in order by
// one. Returns 0, or -1 with the writer's message ("oom (stems)" in memory)
// of the first failing block and output in that order: for a failure of one
// output, what one thread writing block by block and output by output
// would have stopped at. (Which of several outputs on a disk that fills up
// fails first depends on how the shares' writes interleave.)
int write_stem_files(StemFiles *files, const float *const *acc, int64_t count, int threads,
                     const WeightSums &weights);

// Copies what each output file clipped (AudioOut::clipped) so far into
// result->clipped; nothing for outputs in memory.
void note_clipped_samples(const StemFiles &files, SeparationResult *result);

// Completes every file and gives each its final name; the moved output of
// the request they were opened for goes to its own path first. Returns 0,
// or -1 with the message ("wav write failed", "cannot move %s into place", "cannot rename %s -> %s"
// naming the moved output's final name and the moved-to path; with
// a session's calls, "cannot write <name>: <reason>" for the first two, and
// the rename's reason after the third); no temporary is left then. When the
// move to the moved-to path fails, every output, the moved one included,
// still gets its final name in out_dir, so that the complete stems are not
// lost; any other failure leaves none.
int finish_stem_files(StemFiles *files);

// After a failure: closes and removes every temporary, and frees the
// memory outputs.
void abandon_stem_files(StemFiles *files);

// Sums the normalised sources acc[0] / wsum + acc[1] / wsum + ... (in that
// order) into out (2 * count floats). Samples whose wsum is at most
// WSUM_FLOOR become 0. One source gives the stem itself.
void normalise_sum(const float *const *acc, int n_acc, const float *wsum, int64_t count,
                   float *out);
