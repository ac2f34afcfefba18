// Work split between the calling thread and threads it starts and joins
// within the call: two stem models at once, and the signal work of a
// separation (analysis, resynthesis, writing) on both cores.
#pragma once

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "frame/thread_marks.h"

// The most shares a piece of work is split into: the two cores a separation
// keeps busy.
inline constexpr int MAX_SHARES = 2;

// Runs share(0) .. share(n - 1), n clamped to 1 .. MAX_SHARES: share(0) on
// the calling thread, each other one on a thread of its own. A share whose
// thread cannot be started runs on the caller after share(0), so every
// share runs whatever the system allows. All are joined before it returns.
// The shares must not touch the same data. set_err writes into the calling
// thread's buffer (g_err on a helper), so a share that may fail keeps its own
// outcome (a CallError, or an ErrorTarget of its own) for the caller to
// report. A helper starts with the caller's thread marks (thread_marks.h).
template <class Share>
void run_shares(int n, Share &&share) {
  n = std::clamp(n, 1, MAX_SHARES);
  std::array<std::thread, MAX_SHARES> helpers;
  const ThreadMarks marks = thread_marks();
  int started = 1;
  for (; started < n; started++) {
    try {
      helpers[started] = std::thread([&share, started, marks] {
        thread_marks() = marks;
        share(started);
      });
    } catch (const std::exception &) {
      break;
    }
  }
  share(0);
  for (int j = started; j < n; j++) share(j);
  for (int j = 1; j < started; j++) helpers[j].join();
}
