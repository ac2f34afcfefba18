// The filter in front of FFmpeg's default log output.
extern "C" {
#include <libavutil/log.h>
}
#include <cstdarg>
#include <mutex>

#include "audio/quiet_media_log.h"

namespace {

// Guards alive on this thread.
thread_local int t_quiet = 0;

void filter(void *context, int level, const char *format, va_list args) {
  if (t_quiet > 0) return;
  av_log_default_callback(context, level, format, args);
}

}  // namespace

QuietMediaLog::QuietMediaLog(bool quiet) : quiet_(quiet) {
  if (!quiet_) return;
  // At first use, not at load: loading the library changes nothing.
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(filter); });
  t_quiet++;
}

QuietMediaLog::~QuietMediaLog() {
  if (quiet_) t_quiet--;
}

bool media_log_quiet() { return t_quiet > 0; }
