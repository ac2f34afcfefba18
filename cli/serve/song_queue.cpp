// The song queue: workers that take the oldest queued song, the models of
// each set opened once, and the state every request reads, behind one lock.
#include "serve/song_queue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "input_clash.h"
#include "library_json.h"
#include "ombrelt_session.h"
#include "progress.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Every occurrence of `from` in text replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The folder a set's name stands for, so that "default" and the folder it
// finds share one copy of the models; the name itself when the lookup finds
// none (opening it then gives the reason, or loads what the lookup does not
// take, such as several sets joined by '+').
std::string set_key(const std::string &set) {
  char *json = nullptr;
  std::string dir;
  if (ombrelt_session_find_set(set.c_str(), &json, nullptr, 0) == OMBRELT_SESSION_OK) {
    LibraryJson found(json);
    dir = json_text(found.root(), "dir");
  }
  ombrelt_session_free_text(json);
  return dir.empty() ? set : dir;
}

}  // namespace

const char *song_state_name(SongState state) {
  switch (state) {
    case SongState::QUEUED: return "queued";
    case SongState::RUNNING: return "running";
    case SongState::DONE: return "done";
    case SongState::FAILED: return "failed";
    case SongState::CANCELLED: return "cancelled";
  }
  return "unknown";
}

// One set's models, opened by the first song of the set that runs. Its own
// lock is held while it loads, so that songs of this set wait for it and
// songs of other sets do not.
struct SetModels {
  std::mutex loading;
  ombrelt_models *models = nullptr;  // set under `loading`, read after it
};

struct Song {
  SongStatus status;
  ProgressTrack track;
  Clock::time_point started;
  Clock::time_point ended;
  bool cancel_asked = false;
  ombrelt_session *session = nullptr;  // while it runs, for cancel()
};

// How a song's run ended, for the song's status.
struct Ending {
  SongState state = SongState::FAILED;
  std::string error;        // FAILED: the library's reason
  double duration_s = -1;   // of the input, when known
  std::vector<SongOutput> outputs;
  std::vector<std::string> warnings;
};

struct SongQueue::State {
  std::string out_root;
  int threads = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::unique_ptr<Song>> songs;  // song n at n - 1
  std::map<std::string, std::shared_ptr<SetModels>> sets;
  int models_opened = 0;
  bool stopping = false;

  std::mutex stop_mutex;  // one stop() joins the workers, a second waits for it
  std::vector<std::thread> workers;

  void work();
  void run(Song &song);
  void separate(Song &song, ombrelt_session *session, const std::string &out_dir, Ending &end);
  ombrelt_models *models_for(const std::string &set, std::string &error);
  SongStatus status_locked(const Song &song, Clock::time_point now) const;
};

namespace {

// What the progress callback of a running song reaches.
struct Progress {
  std::mutex *mutex;  // the queue's
  Song *song;
};

// The report goes into the song's track, and a cancel asked since stops the
// separation.
int report_progress(double fraction, void *user) {
  auto *p = static_cast<Progress *>(user);
  std::lock_guard<std::mutex> lock(*p->mutex);
  p->song->status.fraction = fraction;
  p->song->track.report(fraction, seconds_between(p->song->started, Clock::now()));
  return p->song->cancel_asked ? 1 : 0;
}

}  // namespace

SongQueue::SongQueue(std::string out_root, int jobs, int threads) : state_(new State) {
  state_->out_root = std::move(out_root);
  state_->threads = threads;
  for (int i = 0; i < (jobs < 1 ? 1 : jobs); i++)
    state_->workers.emplace_back([s = state_.get()] { s->work(); });
}

SongQueue::~SongQueue() { stop(); }

int SongQueue::submit(SongRequest request) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto song = std::make_unique<Song>();
  song->status.id = static_cast<int>(state_->songs.size()) + 1;
  song->status.request = std::move(request);
  // After stop() no worker is left to take it.
  if (state_->stopping) song->status.state = SongState::CANCELLED;
  state_->songs.push_back(std::move(song));
  state_->wake.notify_one();
  return state_->songs.back()->status.id;
}

bool SongQueue::cancel(int id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (id < 1 || id > static_cast<int>(state_->songs.size())) return false;
  Song &song = *state_->songs[id - 1];
  if (song.status.state == SongState::QUEUED) {
    song.status.state = SongState::CANCELLED;
    return true;
  }
  if (song.status.state != SongState::RUNNING) return false;
  song.cancel_asked = true;
  // The session stops at its next chunk; the flag covers the moments before
  // and after the separation, where a session's cancel has no effect.
  if (song.session) ombrelt_session_cancel(song.session);
  return true;
}

std::vector<SongStatus> SongQueue::list() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto now = Clock::now();
  std::vector<SongStatus> all;
  all.reserve(state_->songs.size());
  for (const auto &song : state_->songs) all.push_back(state_->status_locked(*song, now));
  return all;
}

std::optional<SongStatus> SongQueue::find(int id) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (id < 1 || id > static_cast<int>(state_->songs.size())) return std::nullopt;
  return state_->status_locked(*state_->songs[id - 1], Clock::now());
}

int SongQueue::models_opened() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->models_opened;
}

void SongQueue::stop() {
  std::lock_guard<std::mutex> stopping(state_->stop_mutex);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    for (auto &song : state_->songs) {
      if (song->status.state == SongState::QUEUED) song->status.state = SongState::CANCELLED;
      if (song->status.state != SongState::RUNNING) continue;
      song->cancel_asked = true;
      if (song->session) ombrelt_session_cancel(song->session);
    }
  }
  state_->wake.notify_all();
  for (auto &worker : state_->workers) worker.join();
  state_->workers.clear();
  // Taken out first: a set's lock is never taken while holding the queue's
  // (models_for takes them the other way round).
  std::map<std::string, std::shared_ptr<SetModels>> sets;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    sets.swap(state_->sets);
  }
  for (auto &[key, set] : sets) {
    std::lock_guard<std::mutex> loaded(set->loading);
    ombrelt_models_release(set->models);
    set->models = nullptr;
  }
}

SongStatus SongQueue::State::status_locked(const Song &song, Clock::time_point now) const {
  SongStatus status = song.status;
  if (status.state == SongState::QUEUED) {
    // 1 for the next to start: the oldest queued song.
    for (const auto &other : songs) {
      if (other->status.state == SongState::QUEUED) status.queue_position++;
      if (other.get() == &song) break;
    }
    return status;
  }
  if (status.state != SongState::RUNNING) return status;
  status.elapsed_s = seconds_between(song.started, now);
  // Figured now, so that the time left counts down between reports.
  status.progress_text = progress_figures(song.track.view(status.elapsed_s, status.duration_s));
  return status;
}

void SongQueue::State::work() {
  std::unique_lock<std::mutex> lock(mutex);
  while (true) {
    Song *next = nullptr;
    wake.wait(lock, [&] {
      if (stopping) return true;
      for (auto &song : songs)
        if (song->status.state == SongState::QUEUED) {
          next = song.get();
          return true;
        }
      return false;
    });
    if (stopping) return;
    next->status.state = SongState::RUNNING;
    next->started = Clock::now();
    lock.unlock();
    run(*next);
    lock.lock();
  }
}

ombrelt_models *SongQueue::State::models_for(const std::string &set, std::string &error) {
  const std::string key = set_key(set);
  std::shared_ptr<SetModels> models;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto &entry = sets[key];
    if (!entry) entry = std::make_shared<SetModels>();
    models = entry;
  }
  std::lock_guard<std::mutex> loading(models->loading);
  if (models->models) return models->models;
  ombrelt_models_options options{};
  options.threads = threads;
  char reason[1024] = "";
  models->models = ombrelt_models_open(key.c_str(), &options, reason, sizeof reason);
  if (!models->models) {
    // The next song of the set tries again.
    error = reason;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex);
  models_opened++;
  return models->models;
}

namespace {

// What a separation's result says beyond its files: its warnings and the
// input's duration.
void read_result(const char *json, Ending &end) {
  LibraryJson result(json);
  end.warnings = json_texts(result.root(), "warnings");
  end.duration_s = json_number(result.root(), "duration_s");
}

}  // namespace

void SongQueue::State::run(Song &song) {
  const SongRequest &request = song.status.request;  // never written after submit()
  const std::string out_dir = out_root + "/" + std::to_string(song.status.id);
  Ending end;
  if (ombrelt_models *models = models_for(request.set, end.error)) {
    char reason[1024] = "";
    if (ombrelt_session *session = ombrelt_session_open_on(models, reason, sizeof reason)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        song.session = session;
      }
      separate(song, session, out_dir, end);
      {
        std::lock_guard<std::mutex> lock(mutex);
        song.session = nullptr;  // cancel() must not reach a closed session
      }
      ombrelt_session_close(session);
    } else {
      end.error = reason;
    }
  }
  // The library leaves no file of a failed or cancelled separation; the
  // song's folder goes too when nothing else is in it.
  if (end.state != SongState::DONE) rmdir(out_dir.c_str());

  std::lock_guard<std::mutex> lock(mutex);
  SongStatus &status = song.status;
  status.state = end.state;
  status.elapsed_s = seconds_between(song.started, Clock::now());
  if (end.duration_s >= 0) status.duration_s = end.duration_s;
  if (end.state == SongState::DONE) {
    song.track.report(1.0, status.elapsed_s);
    status.fraction = 1.0;
  }
  status.progress_text = progress_figures(song.track.view(status.elapsed_s, status.duration_s));
  // The upload's own path is the server's business; the client knows its name.
  status.error = replace_all(end.error, request.input_path, request.name);
  status.outputs = std::move(end.outputs);
  status.warnings = std::move(end.warnings);
}

void SongQueue::State::separate(Song &song, ombrelt_session *session, const std::string &out_dir,
                                Ending &end) {
  const SongRequest &request = song.status.request;
  const char *json = nullptr;
  if (ombrelt_session_probe(session, request.input_path.c_str(), &json) == OMBRELT_SESSION_OK) {
    // Known before the separation's end, for the speed shown while it runs.
    LibraryJson probe(json);
    if (json_member(probe.root(), "duration_s"))
      end.duration_s = json_number(probe.root(), "duration_s");
    std::lock_guard<std::mutex> lock(mutex);
    song.status.duration_s = end.duration_s;
  }
  int status = ombrelt_session_set_stems(session, request.stems.c_str());
  PlannedSeparation plan;
  if (status == OMBRELT_SESSION_OK) {
    Progress progress{&mutex, &song};
    ombrelt_input input{};
    input.path = request.input_path.c_str();
    ombrelt_separate_options options{};
    options.format = OMBRELT_FORMAT_WAV16;  // as `ombrelt separate` writes by default
    options.out_dir = out_dir.c_str();
    options.base_name = request.base_name.c_str();
    options.progress = report_progress;
    options.progress_user_data = &progress;
    // The files by the library's names for them, in the set's order of
    // outputs: the bytes of the names, where the result's text gives a
    // byte that is no UTF-8 as U+FFFD.
    std::string refused;
    if (!plan_separation(request.input_path, request.set, request.stems, options, plan,
                         &refused)) {
      end.error = refused;
      return;
    }
    // A cancel that came before the separation began stops it here.
    status = report_progress(0.0, &progress)
                 ? OMBRELT_SESSION_CANCELLED
                 : ombrelt_session_separate(session, &input, &options, &json);
  }
  if (status == OMBRELT_SESSION_OK) {
    end.state = SongState::DONE;
    for (const PlannedFile &file : plan.files) end.outputs.push_back({file.output, file.path});
    read_result(json, end);
  } else if (status == OMBRELT_SESSION_CANCELLED) {
    end.state = SongState::CANCELLED;
  } else {
    end.error = ombrelt_session_last_error(session);
  }
}
