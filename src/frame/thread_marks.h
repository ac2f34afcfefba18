// Marks a thread keeps for layers above this one, which the helper threads
// doing its work (run_shares) take over from it, so that a helper acts as
// its caller would: work_shares.h needs to know none of those layers.
#pragma once

struct ThreadMarks {
  // Guards alive of the media library's quiet log (audio/quiet_media_log.h).
  int media_log_quiet = 0;
};

// The calling thread's marks.
ThreadMarks &thread_marks();
