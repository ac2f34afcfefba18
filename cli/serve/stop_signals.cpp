// The thread that turns SIGINT and SIGTERM into a stop of the server.
#include "stop_signals.h"

#include <signal.h>

#include <ctime>

static sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void block_stop_signals() {
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void()> stop) : stop_(std::move(stop)) {
  thread_ = std::thread([this] {
    const sigset_t set = stop_signal_set();
    const timespec tenth = {0, 100 * 1000 * 1000};
    while (!finished_) {
      // A timed wait, so that finish() needs no signal of its own to end it.
      if (sigtimedwait(&set, nullptr, &tenth) > 0) signalled_ = true;
      if (signalled_) stop_();
    }
  });
}

StopSignals::~StopSignals() { finish(); }

void StopSignals::finish() {
  finished_ = true;
  if (thread_.joinable()) thread_.join();
}
