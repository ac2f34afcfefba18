// The filter in front of FFmpeg's default log output.
extern "C" {
#include <libavutil/log.h>
}
#include <cstdarg>
#include <mutex>

#include "audio/quiet_media_log.h"
#include "frame/thread_marks.h"

namespace {

void filter(void *context, int level, const char *format, va_list args) {
  if (thread_marks().media_log_quiet > 0) return;
  av_log_default_callback(context, level, format, args);
}

}  // namespace

QuietMediaLog::QuietMediaLog() {
  // At first use, not at load: loading the library changes nothing.
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(filter); });
  thread_marks().media_log_quiet++;
}

QuietMediaLog::~QuietMediaLog() { thread_marks().media_log_quiet--; }
