// The tables of a model set: time per stage and peak memory per input.
#pragma once

#include <cstdio>

#include "run_result.h"

struct Run {
  const char *label;  // name of the input, e.g. "120s"
  bool ok;
  RunResult result;
};

// A run of one build, as the driver of that build tagged it.
struct TaggedRun {
  RunTags tags;
  bool ok;
  RunResult result;
};

// Prints the tables of one model set in Markdown.
void print_set_report(FILE *out, const char *set_name, const char *model_dir, const Run *runs,
                      int n_runs);

// What the library promises to hold beyond the models for S samples: 36
// bytes a sample of per-call arrays, the decoded block (4194304 stereo
// frames of 8 bytes first, doubling while short) and one stem buffer.
double memory_budget_bytes(long samples);

// Prints, in Markdown, the runs of several builds side by side: per set,
// build and input the speed, the model stage per model chunk, the share of
// the wall time outside the models, the peak memory and the load; per set
// and build the spread of the peak memory over the inputs against the
// 64 MiB goal; and per set and input each later build against the first.
// Rows keep the order in which sets, builds and inputs first appear, but
// for the builds named in build_order (comma-separated, or null), which
// come first and in that order; the first build is the one the others are
// compared with.
void print_engine_summary(FILE *out, const TaggedRun *runs, int n_runs,
                          const char *build_order = nullptr);

// The widest spread of the peak memory over the lengths of a song that the
// streaming engine aims at, per set and build.
inline constexpr double MEMORY_SPREAD_GOAL_MIB = 64.0;
