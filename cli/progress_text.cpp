// The text of the progress bar line.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "progress.h"

namespace {

constexpr int BAR_WIDEST = 30;
constexpr int BAR_NARROWEST = 10;
constexpr std::size_t LABEL_SHORTEST = 8;  // below this the bar goes first
// Below this share of the work done the speed and the time left are not
// guessed: what is done by then (an htdemucs set's first pass over the
// input, say) costs too differently from set to set to go by.
constexpr double JUDGED_FROM = 0.01;

// The first n bytes of text, not cutting a UTF-8 sequence.
std::string head(const std::string &text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

// The last n bytes of text at most, not cutting a UTF-8 sequence.
std::string tail(const std::string &text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t from = text.size() - n;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) from++;
  return text.substr(from);
}

// text in at most n bytes, "..." marking a cut in the middle: the end of a
// label is the file's own name, its start what is done to it.
std::string shorten(const std::string &text, std::size_t n) {
  if (text.size() <= n) return text;
  if (n <= 3) return head(text, n);
  std::size_t front = (n - 3) / 3;
  return head(text, front) + "..." + tail(text, n - 3 - front);
}

std::string bar(int width, double fraction) {
  int filled = static_cast<int>(std::floor(width * fraction));
  return " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

// The share done by now: the rate up to the report carried on, but not
// past the next report expected.
double fraction_now(const ProgressView &view, double fraction) {
  const double reported = view.report_seconds;
  if (!(reported > 0) || !(view.elapsed_seconds > reported)) return fraction;
  const double most = std::clamp(view.next_fraction, fraction, 1.0);
  return std::min(most, fraction * view.elapsed_seconds / reported);
}

}  // namespace

std::string clock_text(double seconds) {
  long s = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

namespace {

// The figures of a view, worked out once for the bar line and for the
// figures alone: the share done, and what follows it ("  31.5x  0:07 left").
struct Estimate {
  double fraction = 0;  // as reported, clamped to 0..1
  std::string rest;
};

Estimate estimate(const ProgressView &view) {
  Estimate e;
  e.fraction = std::isfinite(view.fraction) ? std::clamp(view.fraction, 0.0, 1.0) : 0.0;
  const double fraction = e.fraction;
  char part[64];
  const double now = fraction_now(view, fraction);
  const bool judged = fraction >= JUDGED_FROM;
  if (view.audio_seconds >= 0 && view.elapsed_seconds > 0 && judged) {
    std::snprintf(part, sizeof part, "  %.1fx",
                  view.audio_seconds * (now / fraction) / view.elapsed_seconds);
    e.rest += part;
  }
  if (judged) {
    // The seconds per share of the work up to the report.
    const double until = view.report_seconds > 0 && view.report_seconds < view.elapsed_seconds
                             ? view.report_seconds
                             : view.elapsed_seconds;
    e.rest += "  " + clock_text((1 - now) * until / fraction) + " left";
  } else {
    e.rest += "  -:-- left";
  }
  return e;
}

int percent(double fraction) { return static_cast<int>(fraction * 100); }

}  // namespace

void ProgressTrack::report(double reported, double seconds) {
  if (!(reported > fraction)) return;
  step = reported - fraction;
  fraction = reported;
  reported_s = seconds;
}

ProgressView ProgressTrack::view(double elapsed_s, double duration_s) const {
  ProgressView view;
  view.fraction = fraction;
  view.audio_seconds = duration_s > 0 ? fraction * duration_s : -1;
  view.elapsed_seconds = elapsed_s;
  view.report_seconds = reported_s;
  view.next_fraction = fraction + step;
  return view;
}

std::string progress_figures(const ProgressView &view) {
  const Estimate e = estimate(view);
  return std::to_string(percent(e.fraction)) + "%" + e.rest;
}

std::string progress_text(const ProgressView &view, int columns) {
  const Estimate e = estimate(view);
  const double fraction = e.fraction;
  char part[16];
  std::snprintf(part, sizeof part, " %3d%%", percent(fraction));
  const std::string numbers = part + e.rest;

  std::size_t most = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  std::size_t bar_frame = 3;  // " [" and "]"
  if (most < numbers.size()) return head(numbers.substr(1), most);
  std::size_t room = most - numbers.size();  // for the label and the bar
  std::size_t label_size = view.label.size();
  if (room >= label_size + bar_frame + BAR_NARROWEST) {
    int width = static_cast<int>(std::min<std::size_t>(BAR_WIDEST, room - label_size - bar_frame));
    return view.label + bar(width, fraction) + numbers;
  }
  if (room >= LABEL_SHORTEST + bar_frame + BAR_NARROWEST)
    return shorten(view.label, room - bar_frame - BAR_NARROWEST) + bar(BAR_NARROWEST, fraction) +
           numbers;
  return shorten(view.label, room) + numbers;
}
