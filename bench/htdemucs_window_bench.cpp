// Seconds per model window of an htdemucs set: the first member's network
// on one window, with the session options and buffers the library itself
// uses (SessionMaker with HTD_MODEL_MEMORY, MemberCall), so that the
// figure is the one a separation pays per window and member.
//
//   ombrelt_htdemucs_window_bench SET_DIR [--runs N] [--threads N]
//                                 [--batch N] [--profile PREFIX]
//
//   --runs N        timed runs after one warm-up run (default 5)
//   --threads N     the handle's threads as ombrelt_open takes them (default
//                   0: the shared pool of the process)
//   --batch N       also times the network on N windows in one call against
//                   one window per call, alternately in the same session
//                   (needs a graph whose first axis is open)
//   --profile PREFIX  one more run of the network in a session with the
//                   runtime's profiler; the JSON file is named on stdout
//
// Per run it times the forward transform alone, then a member call without
// any inverse transform (forward transform and network), then one with the
// inverse transforms of all four sources (what a separation of every stem
// does per window). The network is the second less the first. Prints the
// minimum and median of each, the CPU time of all threads per network run,
// the resident sizes (after the session was made; the peak of the runs,
// measured from there; the peak of the whole process) and the load average.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "families/htdemucs/cac_stft.h"
#include "families/htdemucs/member_call.h"
#include "families/htdemucs/model_manifest.h"
#include "frame/frame.h"
#include "proc_memory.h"
#include "runtime/runtime.h"

namespace {

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "ombrelt_htdemucs_window_bench: %s: %s\n", what, g_err);
  std::exit(1);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Spread {
  double min, median;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

double mib(long kb) { return (double)kb / 1024.0; }

void check(OrtStatus *st, const char *what) {
  if (!st) return;
  ort_fail(what, st);
  die(what);
}

// The network alone on `batch` copies of (window, spectrogram), through
// tensors made once: the seconds of each of `runs` calls.
std::vector<double> time_batch(OrtSession *session, int64_t segment, int sources, int batch, int runs,
                               const std::vector<float> &window,
                               const std::vector<float> &spectrogram) {
  const OrtApi *ort = ort_api();
  const int64_t frames = htd_frames(segment);
  const int64_t dims[4][5] = {{batch, 2, segment},
                              {batch, HTD_CAC, HTD_BINS, frames},
                              {batch, sources, HTD_CAC, HTD_BINS, frames},
                              {batch, sources, 2, segment}};
  const std::size_t rank[4] = {3, 4, 5, 4};
  std::vector<float> buffers[4];
  for (int b = 0; b < batch; b++) {
    buffers[0].insert(buffers[0].end(), window.begin(), window.end());
    buffers[1].insert(buffers[1].end(), spectrogram.begin(), spectrogram.end());
  }
  buffers[2].resize((std::size_t)batch * sources * spectrogram.size());
  buffers[3].resize((std::size_t)batch * sources * window.size());
  OrtValue *values[4] = {};
  for (int t = 0; t < 4; t++)
    check(ort->CreateTensorWithDataAsOrtValue(g_mem, buffers[t].data(),
                                              buffers[t].size() * sizeof(float), dims[t], rank[t],
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[t]),
          "batch tensor");
  const char *inputs[2] = {"mix", "spec"}, *outputs[2] = {"spec_out", "wave_out"};
  std::vector<double> seconds;
  for (int r = 0; r < runs; r++) {
    const double t0 = now_s();
    check(ort->Run(session, nullptr, inputs, values, 2, outputs, 2, values + 2), "batch run");
    seconds.push_back(now_s() - t0);
  }
  for (OrtValue *value : values) ort->ReleaseValue(value);
  return seconds;
}

// One run of the network in a session of the library's memory settings
// (no arena, no memory pattern) and two threads, with the profiler on.
void profile_run(const char *path, const char *prefix, int64_t segment, int sources,
                 const std::vector<float> &window, const std::vector<float> &spectrogram) {
  const OrtApi *ort = ort_api();
  OrtSessionOptions *options = nullptr;
  check(ort->CreateSessionOptions(&options), "profile options");
  check(ort->SetIntraOpNumThreads(options, 2), "profile threads");
  check(ort->DisableCpuMemArena(options), "profile arena");
  check(ort->DisableMemPattern(options), "profile pattern");
  check(ort->EnableProfiling(options, prefix), "profiling");
  OrtSession *session = nullptr;
  check(ort->CreateSession(g_env, path, options, &session), "profile session");
  ort->ReleaseSessionOptions(options);
  time_batch(session, segment, sources, 1, 1, window, spectrogram);
  char *file = nullptr;
  check(ort->SessionEndProfiling(session, g_alloc, &file), "end profiling");
  std::printf("profile: %s\n", file);
  if (OrtStatus *st = ort->AllocatorFree(g_alloc, file)) ort->ReleaseStatus(st);
  release_session(&session);
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5, threads = 0, batch = 0;
  const char *profile = nullptr;
  bool ok = argc >= 2;
  for (int i = 2; ok && i < argc; i++) {
    if (i + 1 < argc && !std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--batch")) batch = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--profile")) profile = argv[++i];
    else ok = false;
  }
  if (!ok || runs < 1 || threads < 0 || batch < 0) {
    std::fprintf(stderr,
                 "usage: ombrelt_htdemucs_window_bench SET_DIR [--runs N] [--threads N] "
                 "[--batch N] [--profile PREFIX]\n");
    return 2;
  }

  HtdSet set;
  if (read_htd_set(argv[1], &set) != 0) die("manifest");
  if (runtime_acquire() != 0) die("runtime");
  const long rss_start_kb = status_kb("VmRSS");
  SessionMaker maker;
  OrtSession *session = nullptr;
  const double open_start = now_s();
  if (maker.prepare(threads, 2 /* as the family splits them */, HTD_MODEL_MEMORY) != 0 ||
      maker.open(set.members[0].path.c_str(), &session) != 0 ||
      check_member_io(session, set.members[0].path.c_str(), set.segment, set.sources.count) != 0)
    die(set.members[0].path.c_str());
  const double open_s = now_s() - open_start;
  std::unique_ptr<MemberCall> call = MemberCall::create(set.segment, set.sources.count);
  if (!call) die("buffers");

  // Music-like enough: a tone in each channel under noise. Silence could let
  // the runtime skip work that a song does not.
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> window((std::size_t)(2 * set.segment));
  for (int64_t i = 0; i < set.segment; i++) {
    const double t = (double)i / SAMPLE_RATE;
    window[i] = 0.3f * (float)std::sin(2 * M_PI * 220.0 * t) + noise(rng);
    window[set.segment + i] = 0.3f * (float)std::sin(2 * M_PI * 330.0 * t) + noise(rng);
  }
  std::vector<float> spectrogram((std::size_t)HTD_CAC * HTD_BINS * htd_frames(set.segment));

  const bool none[MAX_SET_STEMS] = {};
  bool all[MAX_SET_STEMS] = {};
  std::fill(all, all + set.sources.count, true);
  auto member_run = [&](const bool *wanted) {
    std::copy(window.begin(), window.end(), call->window());
    const double t0 = now_s();
    if (call->run(session, maker.run_options(), wanted, "run") != 0) die("run");
    return now_s() - t0;
  };

  const long rss_open_kb = status_kb("VmRSS");
  const bool peak_reset = reset_peak_rss();
  member_run(all);  // warm-up: the runtime's first run allocates its arena

  std::vector<double> stft, plain, whole, net;
  double net_cpu = 0;
  for (int r = 0; r < runs; r++) {
    double t0 = now_s();
    cac_stft(window.data(), set.segment, spectrogram.data());
    stft.push_back(now_s() - t0);
    const double c0 = cpu_s();
    plain.push_back(member_run(none));
    net_cpu += cpu_s() - c0;
    whole.push_back(member_run(all));
    net.push_back(plain.back() - stft.back());
  }
  const long peak_kb = status_kb("VmHWM");
  // Per window: one window per call and `batch` per call, alternately, so
  // that a change of load weighs on both alike.
  std::vector<double> single, batched;
  double single_cpu = 0, batched_cpu = 0;
  if (batch > 0) {
    cac_stft(window.data(), set.segment, spectrogram.data());
    time_batch(session, set.segment, set.sources.count, batch, 1, window, spectrogram);  // warm-up
    // CPU seconds too: on a loaded machine they move less than wall time.
    for (int r = 0; r < runs; r++) {
      double c0 = cpu_s();
      single.push_back(time_batch(session, set.segment, set.sources.count, 1, 1, window, spectrogram)[0]);
      single_cpu += cpu_s() - c0;
      c0 = cpu_s();
      batched.push_back(time_batch(session, set.segment, set.sources.count, batch, 1, window, spectrogram)[0] /
                        batch);
      batched_cpu += (cpu_s() - c0) / batch;
    }
  }
  release_session(&session);
  if (profile) {
    cac_stft(window.data(), set.segment, spectrogram.data());
    profile_run(set.members[0].path.c_str(), profile, set.segment, set.sources.count, window, spectrogram);
  }
  runtime_release();

  double load = -1;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  const Spread s = spread(stft), p = spread(plain), w = spread(whole), n = spread(net);
  std::printf("set %s: window %lld samples (%.2f s of audio), %d runs, load %.2f\n", argv[1],
              (long long)set.segment, (double)set.segment / SAMPLE_RATE, runs, load);
  std::printf("session made in %.2f s\n", open_s);
  std::printf("%-44s min %7.3f s  median %7.3f s\n", "forward transform", s.min, s.median);
  std::printf("%-44s min %7.3f s  median %7.3f s  cpu %.3f s\n", "network (member call less transform)",
              n.min, n.median, net_cpu / runs - s.median);
  std::printf("%-44s min %7.3f s  median %7.3f s\n", "member call, no inverse", p.min, p.median);
  std::printf("%-44s min %7.3f s  median %7.3f s\n", "member call, four inverses", w.min, w.median);
  std::printf("RSS MiB: runtime only %.0f, session and buffers %.0f, peak of the runs %s%.0f "
              "(%.0f above the session)\n",
              mib(rss_start_kb), mib(rss_open_kb), peak_reset ? "" : "(process) ", mib(peak_kb),
              mib(peak_kb - rss_open_kb));
  if (batch > 0) {
    const Spread one = spread(single), many = spread(batched);
    std::printf("%-44s min %7.3f s  median %7.3f s  cpu %.3f s\n", "network per window, 1 per call",
                one.min, one.median, single_cpu / runs);
    char label[64];
    std::snprintf(label, sizeof label, "network per window, %d per call", batch);
    std::printf("%-44s min %7.3f s  median %7.3f s  cpu %.3f s  (%+.1f %% against 1 per call)\n",
                label, many.min, many.median, batched_cpu / runs, 100.0 * (many.min / one.min - 1.0));
  }
  return 0;
}
