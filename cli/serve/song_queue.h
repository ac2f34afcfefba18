// The songs `ombrelt serve` separates: a queue worked by `jobs` threads, on
// one copy of each set's models for every song (opened once, when the first
// song of that set runs, and kept until the queue stops), with a session of
// its own for each song that runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SongRequest {
  std::string name;        // the client's name for the song: shown, never a path
  std::string set;         // as ombrelt_models_open takes it: "default", a set's name or a folder
  std::string stems;       // outputs by name, as ombrelt_session_set_stems takes them; "" for all
  std::string input_path;  // the uploaded file, in the server's own folder
  std::string base_name;   // what the stem files are named after: <base_name>_<output>.wav
};

enum class SongState { QUEUED, RUNNING, DONE, FAILED, CANCELLED };

// "queued", "running", "done", "failed", "cancelled".
const char *song_state_name(SongState state);

struct SongOutput {
  std::string name;  // the output's name, e.g. "vocals"
  std::string path;  // its file, in the queue's folder
};

struct SongStatus {
  int id = 0;
  SongRequest request;
  SongState state = SongState::QUEUED;
  int queue_position = 0;    // 1 for the next song to start; 0 unless queued
  double fraction = 0;       // of the work done, as the library reports it
  std::string progress_text; // the command's figures for it: "42%  31.5x  0:07 left"
  double duration_s = -1;    // of the input, once known; < 0 until then
  double elapsed_s = 0;      // since the song started running
  std::string error;         // FAILED: the library's reason (the input named by request.name)
  std::vector<SongOutput> outputs;    // DONE: the files, in the set's order of outputs
  std::vector<std::string> warnings;  // DONE: the result's "warnings"
};

class SongQueue {
 public:
  // Song n's stems go to out_root/<n>/ (out_root: a folder of the server's
  // own, which exists). jobs >= 1 songs run at once; `threads` is
  // ombrelt_models_options.threads for each set's models.
  SongQueue(std::string out_root, int jobs, int threads);
  ~SongQueue();  // stop()
  SongQueue(const SongQueue &) = delete;
  SongQueue &operator=(const SongQueue &) = delete;

  // Queues a song; returns its id (1, 2, ...). Thread-safe.
  int submit(SongRequest request);
  // Cancels a queued song at once, a running one at its next progress
  // report. false when there is no such song or it has already ended.
  bool cancel(int id);
  // Every song, in the order they were submitted.
  std::vector<SongStatus> list() const;
  std::optional<SongStatus> find(int id) const;
  // How many sets' models have been opened so far (a set that failed to
  // open counts only once it opens).
  int models_opened() const;
  // Cancels the running songs, drops the queued ones, waits for the workers
  // and releases the models. Idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
