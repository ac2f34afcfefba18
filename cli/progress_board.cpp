// The state of the running files, the bar drawn from it, and the per-file
// lines, all behind one lock.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// Often enough for a smooth elapsed time, seldom enough not to flicker.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(150);

// Uses standard error because the bar is drawn there. Falls back to 80 columns when the ioctl
// fails or reports 0 columns.
int terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Starts the redraw thread only when drawing. Without it, begin and end only print lines.
ProgressBoard::ProgressBoard(bool draw, std::string verb, int slots, std::size_t files)
    : draw_(draw), verb_(std::move(verb)), files_(files), slots_(slots), start_(Clock::now()) {
  if (draw_) thread_ = std::thread(&ProgressBoard::run, this);
}

// Sets done_ under the lock, then notifies, so run leaves its wait at once instead of after up to
// 150 ms. The join happens before the lock is taken again, and any bar left on screen is wiped
// last.
ProgressBoard::~ProgressBoard() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  wipe_locked();
}

// Replaces the whole slot, resetting its track and start time. Drawing at once shows the new file
// without waiting for the thread's next tick.
void ProgressBoard::begin(int slot, const std::string &file, double duration_s) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot] = Slot{true, file, duration_s, ProgressTrack{}, Clock::now()};
  if (draw_) draw_locked();
}

// Only records the report; the thread redraws. Elapsed time counts from this slot's own start.
void ProgressBoard::advance(int slot, double fraction) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot &s = slots_[slot];
  s.track.report(fraction, seconds_since(s.start));
}

// One ended file of unknown duration makes the ended audio unknown for the rest of the run, which
// hides the batch speed. The bar is wiped before the text so each line starts clean, and the next
// tick redraws the bar after it.
void ProgressBoard::end(int slot, const std::string &out_text, const std::string &err_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot &s = slots_[slot];
  s.running = false;
  ended_++;
  if (s.duration_s > 0)
    ended_audio_s_ += s.duration_s;
  else
    ended_audio_known_ = false;
  wipe_locked();
  if (!out_text.empty()) {
    std::fputs(out_text.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!err_text.empty()) {
    std::fputs(err_text.c_str(), stderr);
    std::fflush(stderr);
  }
}

// With one slot, that file's own track is shown. With several, the fraction is (ended + running
// fractions) / files: for example, 4 files, 1 ended, and two running at 0.5 and 0.25 give 1.75/4,
// shown as 43%. report_seconds stays -1 here, so the fraction is taken as of now.
ProgressView ProgressBoard::view_locked() const {
  ProgressView view;
  if (slots_.size() == 1) {
    const Slot &s = slots_[0];
    view = s.track.view(seconds_since(s.start), s.duration_s);
    view.label = verb_ + " " + s.file;
    return view;
  }
  // The batch as a whole: the files running, and the share of all files done.
  std::string names;
  double files_done = static_cast<double>(ended_);
  double audio = ended_audio_s_;
  bool audio_known = ended_audio_known_;
  for (const Slot &s : slots_) {
    if (!s.running) continue;
    names += (names.empty() ? "" : ", ") + s.file;
    files_done += s.track.fraction;
    audio += s.track.fraction * s.duration_s;
    audio_known = audio_known && s.duration_s > 0;
  }
  view.label = verb_ + " " + names;
  // Guards against a board made for zero files.
  view.fraction = files_ ? files_done / static_cast<double>(files_) : 0.0;
  view.audio_seconds = audio_known ? audio : -1;
  view.elapsed_seconds = seconds_since(start_);
  return view;
}

// With nothing running it wipes instead of drawing. "\r\033[K" returns to column one and clears
// the line, and no newline follows, so the next draw overwrites the bar.
void ProgressBoard::draw_locked() {
  bool any_running = false;
  for (const Slot &s : slots_) any_running = any_running || s.running;
  if (!any_running) return wipe_locked();
  std::string text = progress_text(view_locked(), terminal_columns());
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressBoard::wipe_locked() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);  // leave the line clean for what follows
  std::fflush(stderr);
  shown_ = false;
}

// Holds the lock except while waiting, and draws once before the first wait.
void ProgressBoard::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    draw_locked();
    wake_.wait_for(lock, REDRAW_EVERY, [this] { return done_; });
  }
}
