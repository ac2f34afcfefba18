// The media library's log lines caused by the seven-function library's own
// calls. FFmpeg writes warnings about damaged or unusual input to stderr
// ("[mp3float @ 0x...] Header missing"); a host of the library did not ask
// for them, and the library's results already say what matters. The session
// library leaves FFmpeg's level to its host (ombrelt_session_set_log_level)
// and uses none of this.
#pragma once

// Held for the length of a call of probe, init, separate or mute: FFmpeg's
// lines from the calling thread, and from the threads the call starts
// (run_shares passes the thread's marks on, frame/thread_marks.h), are
// dropped; every other line goes to
// FFmpeg's default output as before, at its level. The first guard made
// installs the filter as FFmpeg's log callback, once for the process (it
// replaces any callback the host had installed before). Nests.
class QuietMediaLog {
 public:
  QuietMediaLog();
  ~QuietMediaLog();
  QuietMediaLog(const QuietMediaLog &) = delete;
  QuietMediaLog &operator=(const QuietMediaLog &) = delete;
};
