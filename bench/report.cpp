/*
 * Turns measured runs into Markdown tables. print_set_report covers one model set: it sizes the
 * set's directory, then prints per input each stage's seconds and share of the call's wall time,
 * and the resident memory against memory_budget_bytes. print_engine_summary takes tagged runs of
 * several builds, orders the sets, builds and inputs, and takes for each combination the last
 * matching run through find_run. It prints a speed and memory table, the spread of peak memory per
 * set and build, and each build against the first. Failed runs get a short row in the per-run
 * tables and are left out of the spread and the comparison.
 */
#include "report.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Kilobyte figures from a run are divided by KIB to give MiB, and byte figures by MIB.
constexpr double MIB = 1024.0 * 1024.0;
constexpr double KIB = 1024.0;

// Total size of the set's files (models, their external weights, the
// manifest), e.g. "431 MiB" or "54 KiB".
void format_model_size(const char *model_dir, char *text, size_t size) {
  double bytes = 0;
  char path[4096];
  // Only entries that stat as regular files add to the total, so the . and .. entries and
  // subdirectories count nothing; a directory that cannot be opened reports 0 KiB.
  if (DIR *dir = opendir(model_dir)) {
    while (const dirent *entry = readdir(dir)) {
      std::snprintf(path, sizeof path, "%s/%s", model_dir, entry->d_name);
      struct stat st;
      if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) bytes += (double)st.st_size;
    }
    closedir(dir);
  }
  // Below 10 MiB the figure stays in KiB, so a 5 MiB set prints as 5120 KiB instead of rounding to
  // a few MiB.
  if (bytes >= 10 * MIB)
    std::snprintf(text, size, "%.0f MiB", bytes / MIB);
  else
    std::snprintf(text, size, "%.0f KiB", bytes / KIB);
}

void print_stage_table(FILE *out, const Run *runs, int n_runs) {
  std::fprintf(out, "| input | chunks | separate s | cpu s | x real time |");
  for (const char *name : STAGE_NAMES) std::fprintf(out, " %s |", name);
  std::fprintf(out, " rest | outside model |\n|---|---|---|---|---|");
  // One separator cell for each stage plus the rest and outside model columns, which is
  // STAGE_COUNT + 2 iterations.
  for (int s = 0; s <= STAGE_COUNT + 1; s++) std::fprintf(out, "---|");
  std::fprintf(out, "\n");
  for (int i = 0; i < n_runs; i++) {
    const Run &run = runs[i];
    if (!run.ok) {
      std::fprintf(out, "| %s | failed |\n", run.label);
      continue;
    }
    const RunResult &r = run.result;
    std::fprintf(out, "| %s | %d | %.2f | %.2f | %.2f |", run.label, r.chunks, r.total_s, r.cpu_s,
                 r.audio_s / r.total_s);
    double staged = 0;
    for (int s = 0; s < STAGE_COUNT; s++) {
      staged += r.stage_s[s];
      std::fprintf(out, " %.2f (%.1f%%) |", r.stage_s[s], 100.0 * r.stage_s[s] / r.total_s);
    }
    // rest is the wall time no stage covers and outside is everything but the model stage: with a
    // model stage of 1.0 s and one other stage of 0.5 s in a 2.0 s call, rest is 0.5 and outside
    // is 1.0.
    double rest = r.total_s - staged;
    double outside = r.total_s - r.stage_s[STAGE_MODEL];
    std::fprintf(out, " %.2f (%.1f%%) | %.2f (%.1f%%) |\n", rest, 100.0 * rest / r.total_s,
                 outside, 100.0 * outside / r.total_s);
  }
}

void print_memory_table(FILE *out, const Run *runs, int n_runs) {
  std::fprintf(out,
               "| input | samples | init s | RSS after init MiB | peak RSS MiB "
               "| peak above init MiB | kept after MiB | budget MiB | peak above init / budget |\n"
               "|---|---|---|---|---|---|---|---|---|\n");
  for (int i = 0; i < n_runs; i++) {
    const Run &run = runs[i];
    if (!run.ok) {
      std::fprintf(out, "| %s | failed |\n", run.label);
      continue;
    }
    const RunResult &r = run.result;
    double budget = memory_budget_bytes(r.samples) / MIB;
    // A difference in kilobytes divided by KIB comes out in MiB.
    double kept = (r.rss_after_kb - r.rss_init_kb) / KIB;
    std::fprintf(out, "| %s | %ld | %.2f | %.0f | %.0f |", run.label, r.samples, r.init_s,
                 r.rss_init_kb / KIB, r.hwm_kb / KIB);
    // A negative hwm_sep_kb means no peak was taken for the separation alone, so there is no peak
    // above init to show.
    if (r.hwm_sep_kb >= 0) {
      double above = (r.hwm_sep_kb - r.rss_init_kb) / KIB;
      std::fprintf(out, " %.0f | %.0f | %.0f | %.0f%% |\n", above, kept, budget,
                   100.0 * above / budget);
    } else {
      std::fprintf(out, " n/a | %.0f | %.0f | n/a |\n", kept, budget);
    }
  }
}

// The distinct values of a tag over the runs, in order of first appearance.
// which: 0 the sets, 1 the builds, 2 the inputs.
std::vector<std::string> distinct(const TaggedRun *runs, int n_runs, int which) {
  std::vector<std::string> names;
  for (int i = 0; i < n_runs; i++) {
    const RunTags &t = runs[i].tags;
    const char *name = which == 0 ? t.set : which == 1 ? t.build : t.input;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

const TaggedRun *find_run(const TaggedRun *runs, int n_runs, const std::string &set,
                          const std::string &build, const std::string &input) {
  // The last line counts: a rerun appends the newer figures.
  const TaggedRun *found = nullptr;
  for (int i = 0; i < n_runs; i++)
    if (set == runs[i].tags.set && build == runs[i].tags.build && input == runs[i].tags.input)
      found = &runs[i];
  // Null when no run matches; callers skip that combination.
  return found;
}

double model_per_chunk(const RunResult &r) {
  // Zero when no model chunks were counted, and callers read a zero as no figure.
  return r.model_chunks > 0 ? r.stage_s[STAGE_MODEL] / (double)r.model_chunks : 0.0;
}

}  // namespace

double memory_budget_bytes(long samples) {
  // The separation streams: whatever the length, it holds the chunk's work
  // buffers (two spectra, the magnitudes, four model outputs: 14.8 MB) and
  // windows of one chunk span (105472 stereo samples) of the input and of
  // each of the four stems' overlap-add.
  (void)samples;
  const double work = 2.0 * 3278400 + 1639200 + 4.0 * 1639200;
  // Five windows, the input's and the four stems', of 105472 samples at 8 bytes each: 4218880
  // bytes.
  const double windows = 5.0 * 8.0 * 105472;
  // With the work buffers' 14752800 bytes the budget is 18971680 bytes, about 18.1 MiB, the same
  // for every input length since samples does not enter it.
  return work + windows;
}

void print_set_report(FILE *out, const char *set_name, const char *model_dir, const Run *runs,
                      int n_runs) {
  char model_size[64];
  format_model_size(model_dir, model_size, sizeof model_size);
  std::fprintf(out, "\n### Model set `%s` (%s of model files)\n\n", set_name, model_size);
  std::fprintf(out,
               "Seconds per stage and share of the wall time of the separation call (cpu s: "
               "CPU time of all its threads; rest: what no stage covers):\n\n");
  print_stage_table(out, runs, n_runs);
  std::fprintf(out,
               "\nResident memory, each run in a fresh process. Peak above init: the peak "
               "while separating less the resident size after ombrelt_init. Kept after: "
               "what is still resident when ombrelt_separate has returned (runtime arenas, "
               "allocator caches). Budget: 36 bytes a sample, the decoded block and one "
               "stem buffer.\n\n");
  print_memory_table(out, runs, n_runs);
  std::fflush(out);
}

void print_engine_summary(FILE *out, const TaggedRun *runs, int n_runs,
                          const char *build_order) {
  const std::vector<std::string> sets = distinct(runs, n_runs, 0);
  std::vector<std::string> builds;
  // Walks the comma-separated build_order, dropping empty names, names that no run carries and
  // repeats: with runs of builds a, b, c in that order and build_order "b,x,,a", the builds become
  // b, a, c.
  for (const char *p = build_order; p && *p;) {
    const size_t len = std::strcspn(p, ",");
    const std::string name(p, len);
    const std::vector<std::string> seen = distinct(runs, n_runs, 1);
    if (len > 0 && std::find(seen.begin(), seen.end(), name) != seen.end() &&
        std::find(builds.begin(), builds.end(), name) == builds.end())
      builds.push_back(name);
    // Steps over the name and, when one follows, its comma, so the loop ends at the string's
    // terminator.
    p += len + (p[len] == ',');
  }
  // Builds that build_order does not name follow in order of first appearance.
  for (const std::string &name : distinct(runs, n_runs, 1))
    if (std::find(builds.begin(), builds.end(), name) == builds.end()) builds.push_back(name);
  const std::vector<std::string> inputs = distinct(runs, n_runs, 2);

  std::fprintf(out,
               "| set | family | build | input | model chunks | x real time | model s / chunk "
               "| outside model | peak MiB | load |\n"
               "|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string &set : sets)
    for (const std::string &build : builds)
      for (const std::string &input : inputs) {
        // Only combinations that have a run get a row; a failed run's row leaves the family empty
        // because its result is not read.
        const TaggedRun *run = find_run(runs, n_runs, set, build, input);
        if (!run) continue;
        if (!run->ok) {
          std::fprintf(out, "| %s | | %s | %s | failed | | | | | |\n", set.c_str(),
                       build.c_str(), input.c_str());
          continue;
        }
        const RunResult &r = run->result;
        const double model = r.stage_s[STAGE_MODEL];
        std::fprintf(out, "| %s | %s | %s | %s | %ld | %.2f |", set.c_str(), r.family,
                     build.c_str(), input.c_str(), r.model_chunks, r.audio_s / r.total_s);
        // Without the stage's marks there is no model time to divide.
        if (model > 0.0)
          std::fprintf(out, " %.3f | %.1f%% |", model_per_chunk(r),
                       100.0 * (r.total_s - model) / r.total_s);
        else
          std::fprintf(out, " n/a | n/a |");
        // Dividing kilobytes by MIB and multiplying by KIB gives MiB: 524288 kB prints as 512.
        std::fprintf(out, " %.0f | %.2f |\n", r.hwm_kb / MIB * KIB, r.load1);
      }

  std::fprintf(out,
               "\nPeak memory over the inputs, per set and build (goal: a spread within "
               "%.0f MiB):\n\n"
               "| set | build | inputs | lowest peak MiB | highest peak MiB | spread MiB "
               "| within %.0f MiB |\n|---|---|---|---|---|---|---|\n",
               MEMORY_SPREAD_GOAL_MIB, MEMORY_SPREAD_GOAL_MIB);
  for (const std::string &set : sets)
    for (const std::string &build : builds) {
      int n = 0;
      double low = 0.0, high = 0.0;
      std::string measured;
      for (const std::string &input : inputs) {
        const TaggedRun *run = find_run(runs, n_runs, set, build, input);
        if (!run || !run->ok) continue;
        const double peak = run->result.hwm_kb / MIB * KIB;
        // The first measured input sets both bounds and later ones widen them.
        low = n == 0 ? peak : std::min(low, peak);
        high = n == 0 ? peak : std::max(high, peak);
        measured += (n++ ? ", " : "") + input;
      }
      if (n == 0) continue;
      // A single measured input has no spread to judge against the goal.
      if (n == 1) {
        std::fprintf(out, "| %s | %s | %s | %.0f | %.0f | n/a (one input) | n/a |\n",
                     set.c_str(), build.c_str(), measured.c_str(), low, high);
        continue;
      }
      std::fprintf(out, "| %s | %s | %s | %.0f | %.0f | %.0f | %s |\n", set.c_str(),
                   build.c_str(), measured.c_str(), low, high, high - low,
                   high - low <= MEMORY_SPREAD_GOAL_MIB ? "yes" : "**no**");
    }

  // With fewer than two builds there is nothing to compare.
  if (builds.size() < 2) return;
  std::fprintf(out,
               "\nEach build against `%s` on the same set and input (speed-up above 1: faster; "
               "the memory difference in MiB):\n\n"
               "| set | input | build | speed-up (wall time) | model s / chunk, speed-up "
               "| peak MiB, difference |\n|---|---|---|---|---|---|\n",
               builds[0].c_str());
  for (const std::string &set : sets)
    for (const std::string &input : inputs) {
      // Each comparison needs a successful run of the first build on the same set and input.
      const TaggedRun *base = find_run(runs, n_runs, set, builds[0], input);
      if (!base || !base->ok) continue;
      for (size_t b = 1; b < builds.size(); b++) {
        const TaggedRun *run = find_run(runs, n_runs, set, builds[b], input);
        if (!run || !run->ok) continue;
        const RunResult &r0 = base->result;
        const RunResult &r1 = run->result;
        // The speed-up is the first build's wall time over this build's: 10 s against 8 s gives
        // 1.25.
        std::fprintf(out, "| %s | %s | %s | %.2f |", set.c_str(), input.c_str(),
                     builds[b].c_str(), r0.total_s / r1.total_s);
        if (model_per_chunk(r0) > 0.0 && model_per_chunk(r1) > 0.0)
          std::fprintf(out, " %.2f |", model_per_chunk(r0) / model_per_chunk(r1));
        else
          std::fprintf(out, " n/a |");
        // The difference is positive when this build peaks higher than the first, and it is always
        // printed with its sign.
        std::fprintf(out, " %+.0f |\n", (r1.hwm_kb - r0.hwm_kb) / MIB * KIB);
      }
    }
  std::fflush(out);
}
