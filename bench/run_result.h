// The figures of one separation run, as the child process measures them and
// hands them to the driver on one line of text.
#pragma once

#include <cstdio>

#include "frame/stage_timing.h"

struct RunResult {
  double audio_s;     // input duration, from the result's "duration_s"
  long samples;       // stereo samples of the decoded input
  int chunks;         // from the result's "chunks": the engine's segments
  // The model-sized pieces the models ran on, whatever number of them one
  // call takes: the umx family's 100-frame chunks, the htdemucs family's
  // segments (its windows). The figure per piece compares engines that cut
  // the same song into calls differently.
  long model_chunks;
  char family[16];    // the set's model family, "umx" or "htdemucs"
  double load1;       // the one-minute load average when the separation began
  double init_s;      // ombrelt_init or ombrelt_session_open: loading and warm-up
  double total_s;     // wall time of the separation call
  double cpu_s;       // CPU time of the separation call, all threads, user + system
  // Seconds per stage; 0 for a stage that the library left unmarked (a
  // family without marks, or an older library without the stage).
  double stage_s[STAGE_COUNT];
  long rss_init_kb;   // resident after loading
  long rss_after_kb;  // resident right after the separation, before release
  long hwm_kb;        // peak resident of the whole process
  long hwm_sep_kb;    // peak resident while separating (peak reset after init), or -1
};

// Writes the result as one line "result key=value ...".
void print_result(FILE *out, const RunResult &r);
// Reads a line written by print_result (or print_tagged); false when it is
// not one.
bool parse_result(const char *line, RunResult *r);

// Which measurement a result belongs to, for the comparison of builds:
// words without spaces, e.g. build "before", set "bench1", input "60s".
struct RunTags {
  char build[64];
  char set[64];
  char input[64];
};

// Writes "result build=B set=S input=I key=value ..." for a run that
// succeeded (r non-null) and "failed build=B set=S input=I" for one that
// did not.
void print_tagged(FILE *out, const RunTags &tags, const RunResult *r);
// Reads a line of print_tagged: true with *ok telling whether the run
// succeeded (and r filled then); false for any other line.
bool parse_tagged(const char *line, RunTags *tags, bool *ok, RunResult *r);
