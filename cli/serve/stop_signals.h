// Ctrl-C (SIGINT) and SIGTERM stop `ombrelt serve` cleanly: the signals are
// blocked in every thread and taken by one thread of their own, which calls
// the stop action, so that stopping runs as ordinary code rather than in a
// signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts from then on. Call it first, before any other thread exists.
void block_stop_signals();

class StopSignals {
 public:
  // Starts the thread that waits for the signals. `stop` is called on it at
  // the first signal, and again every tenth of a second until finish(), so
  // that it can wait for the server to listen before stopping it.
  explicit StopSignals(std::function<void()> stop);
  ~StopSignals();  // finish()
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // Ends the thread.
  void finish();
  bool signalled() const { return signalled_; }

 private:
  std::function<void()> stop_;
  std::atomic<bool> signalled_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
