// Times the stages of one separation as the progress reports weigh them,
// for the figures beside a family's ProgressWeights:
//
//   ombrelt_progress_shares MODEL_DIR INPUT OUT_DIR [FORMAT [THREADS]]
//
// separates INPUT (all outputs, FORMAT an ombrelt_format number, 0 for
// 16-bit WAV) through a session and prints the seconds of the statistics
// pass (with the first window's reading, from the call's start to the
// report before the first segment), of the first segment, the median of
// the later ones, and of the completion of the files (from the last
// stretch written to the call's return), then those as weights: the pass
// against the segments over the same input, the first segment's excess and
// the completion in segments; in wall seconds and in the process's CPU
// seconds, the steadier figure on a machine that other work shares.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "ombrelt_session.h"

namespace {

// A moment of the run: wall and process CPU seconds. Other work on the
// machine stretches the wall seconds; the CPU seconds are the steadier
// figure, and the weights are taken from them.
struct Moment {
  double wall = 0.0;
  double cpu = 0.0;
};

Moment now() {
  timespec wall{}, cpu{};
  clock_gettime(CLOCK_MONOTONIC, &wall);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return {(double)wall.tv_sec + (double)wall.tv_nsec * 1e-9,
          (double)cpu.tv_sec + (double)cpu.tv_nsec * 1e-9};
}

// When the engine passed each of its points, and when each report came.
struct Marks {
  std::vector<Moment> chunks;  // after each segment's models
  Moment last_write;
  Moment before_first;  // the last report before the first segment
};
Marks g_marks;

void on_point(const char *point) {
  if (std::string(point) == "chunk") g_marks.chunks.push_back(now());
  if (std::string(point) == "write") g_marks.last_write = now();
}

int on_report(double, void *) {
  if (g_marks.chunks.empty()) g_marks.before_first = now();
  return 0;
}

// The stages' seconds on one clock.
struct Stages {
  double pass, first, segment, finish;
  std::size_t later;
};

Stages stages(const Moment &start, const Moment &end, double Moment::*clock) {
  const std::vector<Moment> &chunks = g_marks.chunks;
  std::vector<double> later;
  for (std::size_t i = 1; i < chunks.size(); i++)
    later.push_back(chunks[i].*clock - chunks[i - 1].*clock);
  std::sort(later.begin(), later.end());
  return {g_marks.before_first.*clock - start.*clock,
          chunks[0].*clock - g_marks.before_first.*clock, later[later.size() / 2],
          end.*clock - g_marks.last_write.*clock, later.size()};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ombrelt_progress_shares MODEL_DIR INPUT OUT_DIR [FORMAT [THREADS]]\n");
    return 2;
  }
  ombrelt_session_options so{};
  so.model_dir = argv[1];
  so.threads = argc > 5 ? std::atoi(argv[5]) : 0;
  char error[512];
  ombrelt_session *session = ombrelt_session_open(&so, error, sizeof error);
  if (!session) {
    std::fprintf(stderr, "%s\n", error);
    return 1;
  }
  g_engine_hook = on_point;
  ombrelt_input input{};
  input.path = argv[2];
  ombrelt_separate_options o{};
  o.out_dir = argv[3];
  o.format = static_cast<ombrelt_format>(argc > 4 ? std::atoi(argv[4]) : 0);
  o.progress = on_report;
  const char *json = nullptr;
  const Moment start = now();
  const int rc = ombrelt_session_separate(session, &input, &o, &json);
  const Moment end = now();
  if (rc != OMBRELT_SESSION_OK || g_marks.chunks.size() < 2) {
    std::fprintf(stderr, "%s\n", rc ? ombrelt_session_last_error(session) : "too short");
    ombrelt_session_close(session);
    return 1;
  }
  std::printf("%s\n", json);
  ombrelt_session_close(session);

  const double segments = (double)g_marks.chunks.size();
  for (auto [name, clock] : {std::pair{"wall", &Moment::wall}, std::pair{"cpu", &Moment::cpu}}) {
    const Stages t = stages(start, end, clock);
    std::printf("%s seconds: first pass and reading %.3f, first segment %.3f, later median %.3f "
                "(%zu), completion %.3f\n",
                name, t.pass, t.first, t.segment, t.later, t.finish);
    std::printf("%s weights: statistics %.4f, setup %.3f, finish %.4f\n", name,
                t.pass / (t.segment * segments), (t.first - t.segment) / t.segment,
                t.finish / t.segment);
  }
  return 0;
}
