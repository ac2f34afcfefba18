// The queue of files of 'ombrelt separate' and the threads that empty it.
#include "batch.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "interrupt.h"
#include "progress.h"
#include "run_file.h"
#include "standard_input.h"

namespace {

std::string result_line(const std::string &file, const std::string &out_dir, const char *json) {
  LibraryJson result(json);
  if (!result.ok()) return file + ": " + json + "\n";
  // The members before "duration_s" are the files written, in the
  // library's order of its outputs.
  std::string written;
  int count = 0;
  std::size_t i, n;
  yyjson_val *key, *value;
  yyjson_obj_foreach(result.root(), i, n, key, value) {
    if (std::string(yyjson_get_str(key)) == "duration_s") break;
    written += std::string(count ? ", " : "") + yyjson_get_str(key);
    count++;
  }
  return file + ": " + std::to_string(count) + (count == 1 ? " stem in " : " stems in ") +
         out_dir + " (" + written + "), " + timing_text(result.root()) + "\n";
}

struct Queue {
  const Batch &batch;
  ProgressBoard &board;
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};

  // One session's thread: the next file, until none is left or Ctrl-C.
  void work(ombrelt_session *session, int slot) {
    // Checked when the command line was read: 0 to 4.
    (void)ombrelt_session_set_overlap(session, batch.overlap);
    // Checked against the set when the files were planned; a set that
    // refuses them all the same fails each file with its reason.
    std::string setup_error = batch.out_dir_error;
    if (ombrelt_session_set_stems(session, batch.stems.c_str()) != OMBRELT_SESSION_OK &&
        setup_error.empty())
      setup_error = ombrelt_session_last_error(session);
    while (!interrupted()) {
      std::size_t i = next.fetch_add(1);
      if (i >= batch.files.size()) return;
      const std::string &file = batch.files[i];
      ombrelt_separate_options options{};
      options.format = batch.format;
      options.sum_to_mix = batch.sum_to_mix;
      options.wiener = batch.wiener;
      options.out_dir = batch.out_dir.c_str();
      if (is_stdin(file)) options.base_name = batch.stdin_name.c_str();
      const char *json = nullptr;
      int status = OMBRELT_SESSION_ERROR;
      const char *message = setup_error.c_str();
      if (setup_error.empty()) {
        status = run_separation(session, board, slot, file, options, &json);
        message = ombrelt_session_last_error(session);
      } else {
        board.begin(slot, file, 0);
      }
      std::string out, err;
      if (status == OMBRELT_SESSION_OK) {
        out = batch.json ? json_success_line(file, json) : result_line(file, batch.out_dir, json);
        err = warning_lines(file, json);
      } else if (status == OMBRELT_SESSION_CANCELLED) {
        // Ctrl-C: the one line about it comes at the end.
        if (batch.json) out = json_failure_line(file, message);
      } else {
        failed++;
        if (batch.json) out = json_failure_line(file, message);
        err = failure_line(file, message);
      }
      board.end(slot, out, err);
    }
  }
};

}  // namespace

int run_batch(const Batch &batch, const SessionSet &sessions) {
  const auto &list = sessions.sessions;
  arm_interrupt(list);
  int failed = 0;
  {
    ProgressBoard board(isatty(STDERR_FILENO) && !batch.json, "separating",
                        static_cast<int>(list.size()), batch.files.size());
    Queue queue{batch, board};
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < list.size(); k++)
      threads.emplace_back(&Queue::work, &queue, list[k], static_cast<int>(k));
    queue.work(list[0], 0);
    for (auto &t : threads) t.join();
    failed = queue.failed;
  }
  if (interrupted()) return report_interrupted();
  if (failed && batch.files.size() > 1)
    std::fprintf(stderr, "ombrelt: %d of %zu files failed\n", failed, batch.files.size());
  return failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}
