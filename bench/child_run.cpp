#include "child_run.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}
#include <yyjson.h>

#include "families/factory.h"
#include "families/umx/chunk_plan.h"
#include "ombrelt.h"
#include "ombrelt_session.h"
#include "proc_memory.h"
#include "run_result.h"

namespace {

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// CPU seconds of every thread of the process so far.
double cpu_s() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The one-minute load average, or -1 when it cannot be read.
double load_average() {
  double load = -1.0;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
    std::fclose(f);
  }
  return load;
}

// The models of one set, behind the interface that takes its family.
class Models {
 public:
  ~Models() { release(); }
  // Returns false with the reason on stderr.
  bool load(const char *model_dir, bool umx) {
    if (umx) {
      if (ombrelt_init(model_dir) != 0) {
        std::fprintf(stderr, "ombrelt_init(%s): %s\n", model_dir, ombrelt_last_error());
        return false;
      }
      initialised_ = true;
      return true;
    }
    char error[512];
    ombrelt_session_options options{model_dir, 0};
    session_ = ombrelt_session_open(&options, error, sizeof error);
    if (!session_) std::fprintf(stderr, "ombrelt_session_open(%s): %s\n", model_dir, error);
    return session_ != nullptr;
  }
  // All stems and the instrumental mix, 16-bit WAV: the same request either
  // way. Returns the result text, or null with the reason on stderr.
  const char *separate(const char *input, const char *out_dir) {
    const char *json = nullptr;
    if (initialised_) {
      if (ombrelt_separate(input, out_dir, nullptr, &json) == 0) return json;
      std::fprintf(stderr, "ombrelt_separate(%s): %s\n", input, ombrelt_last_error());
      return nullptr;
    }
    ombrelt_input in{};
    in.path = input;
    ombrelt_separate_options options{};
    options.outputs = OMBRELT_OUTPUT_ALL;
    options.out_dir = out_dir;
    if (ombrelt_session_separate(session_, &in, &options, &json) == OMBRELT_SESSION_OK)
      return json;
    std::fprintf(stderr, "ombrelt_session_separate(%s): %s\n", input,
                 ombrelt_session_last_error(session_));
    return nullptr;
  }
  void release() {
    if (initialised_) ombrelt_cleanup();
    initialised_ = false;
    ombrelt_session_close(session_);
    session_ = nullptr;
  }

 private:
  bool initialised_ = false;
  ombrelt_session *session_ = nullptr;
};

// Reads the figures of the result text and removes the files it names, so
// that long inputs do not fill the disk run after run.
bool take_result(const char *json, RunResult *r) {
  yyjson_doc *doc = yyjson_read(json, std::strlen(json), YYJSON_READ_NOFLAG);
  if (!doc) return false;
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *duration = yyjson_obj_get(root, "duration_s");
  yyjson_val *chunks = yyjson_obj_get(root, "chunks");
  bool ok = yyjson_is_num(duration) && yyjson_is_int(chunks);
  if (ok) {
    r->audio_s = yyjson_get_num(duration);
    r->samples = std::lround(r->audio_s * 44100.0);
    r->chunks = (int)yyjson_get_int(chunks);
  }
  // Only the outputs' members are paths ("format" is a word).
  for (const char *output : {"vocals", "other", "bass", "drums", "instrumental"}) {
    yyjson_val *path = yyjson_obj_get(root, output);
    if (yyjson_is_str(path)) unlink(yyjson_get_str(path));
  }
  yyjson_doc_free(doc);
  return ok;
}

}  // namespace

int child_run(const char *model_dir, const char *input, const char *out_dir) {
  RunResult r{};
  // FFmpeg's warnings about an MP3's padding would bury the progress lines.
  av_log_set_level(AV_LOG_ERROR);
  FamilyDescription family;
  if (describe_family(model_dir, &family) != 0) {
    std::fprintf(stderr, "%s: not a model set\n", model_dir);
    return 1;
  }
  std::snprintf(r.family, sizeof r.family, "%s", family.family);
  const bool umx = std::strcmp(family.family, "umx") == 0;
  Models models;
  double t0 = now_s();
  if (!models.load(model_dir, umx)) return 1;
  r.init_s = now_s() - t0;
  r.rss_init_kb = status_kb("VmRSS");
  long hwm_init = status_kb("VmHWM");
  // The warm-up's transient peak must not hide the separation's own.
  bool peak_reset = reset_peak_rss();
  for (double &s : g_stage_seconds) s = 0.0;

  r.load1 = load_average();
  double cpu0 = cpu_s();
  t0 = now_s();
  const char *json = models.separate(input, out_dir);
  r.total_s = now_s() - t0;
  r.cpu_s = cpu_s() - cpu0;
  long hwm = status_kb("VmHWM");
  r.rss_after_kb = status_kb("VmRSS");
  if (!json) return 1;
  for (int s = 0; s < STAGE_COUNT; s++) r.stage_s[s] = g_stage_seconds[s];
  r.hwm_sep_kb = peak_reset ? hwm : -1;
  if (!take_result(json, &r)) {
    std::fprintf(stderr, "unexpected result: %s\n", json);
    return 1;
  }
  // The umx family's chunks, counted on its frame grid whatever number of
  // them a model call takes; an htdemucs segment is one window.
  r.model_chunks = umx ? (long)make_plan(padded_length(r.samples)).n_chunks : r.chunks;
  rmdir(out_dir);
  models.release();
  // The peak of the whole process, which is what a host sees.
  r.hwm_kb = hwm > hwm_init ? hwm : hwm_init;
  print_result(stdout, r);
  return 0;
}
