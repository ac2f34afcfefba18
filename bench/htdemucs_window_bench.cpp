// Seconds per model window of an htdemucs set: the first member's network
// on one window, with the session options and buffers the library itself
// uses (SessionMaker with ModelMemory::AS_NEEDED, MemberCall), so that the
// figure is the one a separation pays per window and member.
//
//   ombrelt_htdemucs_window_bench SET_DIR [--runs N] [--threads N]
//
//   --runs N      timed runs after one warm-up run (default 5)
//   --threads N   the handle's threads as ombrelt_open takes them (default 0:
//                 the shared pool of the process)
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

}  // namespace

int main(int argc, char **argv) {
  int runs = 5, threads = 0;
  bool ok = argc >= 2;
  for (int i = 2; ok && i < argc; i++) {
    if (i + 1 < argc && !std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[++i]);
    else ok = false;
  }
  if (!ok || runs < 1 || threads < 0) {
    std::fprintf(stderr, "usage: ombrelt_htdemucs_window_bench SET_DIR [--runs N] [--threads N]\n");
    return 2;
  }

  HtdSet set;
  if (read_htd_set(argv[1], &set) != 0) die("manifest");
  if (runtime_acquire() != 0) die("runtime");
  const long rss_start_kb = status_kb("VmRSS");
  SessionMaker maker;
  OrtSession *session = nullptr;
  const double open_start = now_s();
  if (maker.prepare(threads, ModelMemory::AS_NEEDED) != 0 ||
      maker.open(set.members[0].path.c_str(), &session) != 0 ||
      check_member_io(session, set.members[0].path.c_str(), set.segment) != 0)
    die(set.members[0].path.c_str());
  const double open_s = now_s() - open_start;
  std::unique_ptr<MemberCall> call = MemberCall::create(set.segment);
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

  const bool none[HTD_SOURCES] = {};
  const bool all[HTD_SOURCES] = {true, true, true, true};
  auto member_run = [&](const bool *wanted) {
    std::copy(window.begin(), window.end(), call->window());
    const double t0 = now_s();
    if (call->run(session, wanted, "run") != 0) die("run");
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
  release_session(&session);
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
  return 0;
}
