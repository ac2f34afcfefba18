// The song queue of `ombrelt serve`: songs waiting their turn, cancelled
// before and while they run, failing with the library's reason, sharing a
// set's models, and the files they leave, byte for byte those a separation
// of its own writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "library_json.h"
#include "ombrelt_session.h"
#include "serve/song_queue.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The inputs a case names.
enum class Input { SHORT, LONG, TEXT };

// One song to submit. Empty stems ask for every output, as the UMX_OUTPUTS expectations show.
struct SongSpec {
  const char *set;    // "@default" and "@identity": those sets' folders
  const char *stems;  // as the page sends them
  Input input;
};

// What the case does once every song is submitted.
enum class Action {
  NONE,
  CANCEL_QUEUED,   // the last song, at once
  CANCEL_RUNNING,  // the first song, once it runs, then the last one
  STOP_RUNNING,    // stop() once the first song runs
};

// One per song, in submission order, giving the state once the song has ended.
struct Expected {
  SongState state;
  std::vector<std::string> outputs;  // DONE: in this order
  const char *error_has = "";        // FAILED: part of the reason
};

// `jobs` is the worker count given to SongQueue. `models_opened` is the count
// queue.models_opened() must report at the end.
struct QueueCase {
  const char *what;
  int jobs;
  std::vector<SongSpec> songs;
  Action action;
  std::vector<Expected> expected;
  int models_opened;
};

// Lets gtest name a case by its description instead of dumping its bytes.
void PrintTo(const QueueCase &c, std::ostream *os) { *os << c.what; }

// Outputs come in the set's order whatever order the page names them in: "drums,vocals" is
// expected as vocals, then drums.
const std::vector<std::string> UMX_OUTPUTS = {"vocals", "other", "bass", "drums", "instrumental"};

// In the last case, "@default" becomes the default models folder while "default" is passed on as
// is. Both are expected to share one opened set, which together with identity's makes 2.
const QueueCase CASES[] = {
    {"two songs with one job: the second waits its turn, then both are done",
     1,
     {{"default", "", Input::SHORT}, {"default", "drums,vocals", Input::SHORT}},
     Action::NONE,
     {{SongState::DONE, UMX_OUTPUTS}, {SongState::DONE, {"vocals", "drums"}}},
     1},
    {"a queued song cancelled never runs; the one before it is done",
     1,
     {{"default", "bass", Input::SHORT}, {"default", "", Input::SHORT}},
     Action::CANCEL_QUEUED,
     {{SongState::DONE, {"bass"}}, {SongState::CANCELLED, {}}},
     1},
    {"a running song cancelled, and the queued one after it, leave no file",
     1,
     {{"default", "", Input::LONG}, {"default", "", Input::SHORT}},
     Action::CANCEL_RUNNING,
     {{SongState::CANCELLED, {}}, {SongState::CANCELLED, {}}},
     1},
    {"stop() while a song runs cancels it and drops the queued one",
     1,
     {{"default", "", Input::LONG}, {"default", "", Input::SHORT}},
     Action::STOP_RUNNING,
     {{SongState::CANCELLED, {}}, {SongState::CANCELLED, {}}},
     1},
    {"a file that is no audio fails with the decoder's reason, naming the song",
     1,
     {{"default", "", Input::TEXT}},
     Action::NONE,
     {{SongState::FAILED, {}, "Invalid data found when processing input"}},
     1},
    {"an unknown stem fails with the set's outputs",
     1,
     {{"default", "vocals,kazoo", Input::SHORT}},
     Action::NONE,
     {{SongState::FAILED, {}, "unknown stem 'kazoo'; the set has vocals, other, bass, drums or "
                              "instrumental"}},
     1},
    {"a set that is not there fails its song, and opens nothing",
     1,
     {{"no-such-set", "", Input::SHORT}, {"no-such-set", "", Input::SHORT}},
     Action::NONE,
     {{SongState::FAILED, {}, "no model set 'no-such-set'"},
      {SongState::FAILED, {}, "no model set 'no-such-set'"}},
     0},
    {"\"default\" and its folder share one copy of the models; another set has its own",
     2,
     {{"default", "vocals", Input::SHORT},
      {"@default", "vocals", Input::SHORT},
      {"@identity", "", Input::SHORT}},
     Action::NONE,
     {{SongState::DONE, {"vocals"}}, {SongState::DONE, {"vocals"}}, {SongState::DONE, UMX_OUTPUTS}},
     2},
};

// Only the two aliases are mapped. Any other name, such as "default" or "no-such-set", reaches the
// queue unchanged.
std::string set_folder(const std::string &set) {
  if (set == "@default") return OMBRELT_DEFAULT_MODELS;
  if (set == "@identity") return testing_support::models("identity");
  return set;
}

// A file that cannot be opened reads as an empty string.
std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The error_code overload gives an empty set for a missing folder instead of throwing.
std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Polls the queue until `done` holds for a snapshot of it (or a minute has
// passed, which fails the test rather than hanging it).
std::vector<SongStatus> wait_for(const SongQueue &queue,
                                 const std::function<bool(const std::vector<SongStatus> &)> &done) {
  // The one-minute deadline turns a queue that never settles into a failure instead of a hung
  // test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (true) {
    std::vector<SongStatus> songs = queue.list();
    if (done(songs)) return songs;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the queue did not get there";
      return songs;
    }
    // Polls every 2 ms on a snapshot from list().
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A song has ended once it is neither queued nor running.
bool all_ended(const std::vector<SongStatus> &songs) {
  for (const SongStatus &s : songs)
    if (s.state == SongState::QUEUED || s.state == SongState::RUNNING) return false;
  return true;
}

// The files a separation of its own writes for the song, into dir.
std::map<std::string, std::string> direct_separation(const SongStatus &song, const std::string &dir) {
  // Maps each of the queue's output names to the path the direct separation reports for that name.
  std::map<std::string, std::string> files;
  ombrelt_session_options so{};
  // "default" is taken as the default folder, and other sets already hold folders from set_folder.
  const std::string folder = set_folder(song.request.set == "default" ? "@default" : song.request.set);
  so.model_dir = folder.c_str();
  char error[512] = "";
  ombrelt_session *session = ombrelt_session_open(&so, error, sizeof error);
  EXPECT_NE(session, nullptr) << error;
  // On failure the map stays empty, so the caller's lookups yield empty paths and its comparisons
  // fail.
  if (!session) return files;
  EXPECT_EQ(ombrelt_session_set_stems(session, song.request.stems.c_str()), OMBRELT_SESSION_OK);
  ombrelt_input in{};
  in.path = song.request.input_path.c_str();
  ombrelt_separate_options options{};
  options.format = OMBRELT_FORMAT_WAV16;
  options.out_dir = dir.c_str();
  options.base_name = song.request.base_name.c_str();
  const char *json = nullptr;
  EXPECT_EQ(ombrelt_session_separate(session, &in, &options, &json), OMBRELT_SESSION_OK)
      << ombrelt_session_last_error(session);
  LibraryJson result(json);
  for (const SongOutput &output : song.outputs)
    files[output.name] = json_text(result.root(), output.name.c_str());
  ombrelt_session_close(session);
  return files;
}

class SongQueueCases : public testing::TestWithParam<QueueCase> {
 protected:
  // Built once for all cases: 30 s of stereo 44.1 kHz noise, seeded with 7 so every run gets the
  // same input.
  static void SetUpTestSuite() {
    // Long enough to be caught running: half a minute of noise.
    long_input_ = new TempDir;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    // 44100 frames * 2 channels * 30 s = 2,646,000 floats.
    std::vector<float> samples(44100 * 2 * 30);
    for (float &x : samples) x = noise(random);
    testing_support::write_float_wav(*long_input_ / "long.wav", samples, 2, 44100);
  }
  static void TearDownTestSuite() {
    delete long_input_;
    long_input_ = nullptr;
  }
  static std::string input_path(Input input) {
    switch (input) {
      case Input::SHORT: return testing_support::media("stereo_44k_2s.wav");
      case Input::LONG: return *long_input_ / "long.wav";
      case Input::TEXT: return testing_support::media("not_media.txt");
    }
    // Reached only for a value outside the enum.
    return "";
  }
  // A pointer because the folder is created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TempDir *long_input_;
};

TempDir *SongQueueCases::long_input_ = nullptr;

TEST_P(SongQueueCases, Run) {
  const QueueCase &c = GetParam();
  SCOPED_TRACE(c.what);
  TempDir out;
  SongQueue queue(out.path(), c.jobs, 0);
  for (std::size_t i = 0; i < c.songs.size(); i++) {
    const SongSpec &spec = c.songs[i];
    SongRequest request;
    request.name = "My song " + std::to_string(i + 1) + ".wav";
    request.set = set_folder(spec.set);
    request.stems = spec.stems;
    request.input_path = input_path(spec.input);
    request.base_name = "My song " + std::to_string(i + 1);
    // Ids start at 1 and follow submission order.
    EXPECT_EQ(queue.submit(request), static_cast<int>(i) + 1);
  }
  const int last = static_cast<int>(c.songs.size());

  // Left out for CANCEL_QUEUED so that its cancel comes straight after submission, while the last
  // song still waits. Polling first would give the short first song time to finish and the second
  // time to start.
  if (c.jobs == 1 && c.songs.size() == 2 && c.action != Action::CANCEL_QUEUED) {
    // While the first runs, the second waits as the next to start.
    auto songs = wait_for(queue, [](const std::vector<SongStatus> &s) {
      return s[0].state != SongState::QUEUED;
    });
    // A short first song may already be done. Positions are checked only when it was caught
    // running: 0 while running, 1 for the next to start.
    if (songs[0].state == SongState::RUNNING) {
      EXPECT_EQ(songs[1].state, SongState::QUEUED);
      EXPECT_EQ(songs[1].queue_position, 1);
      EXPECT_EQ(songs[0].queue_position, 0);
    }
  }
  switch (c.action) {
    case Action::NONE: break;
    case Action::CANCEL_QUEUED:
      EXPECT_TRUE(queue.cancel(last));
      // A second cancel of the same id returns false.
      EXPECT_FALSE(queue.cancel(last)) << "a song already ended is not cancelled again";
      break;
    case Action::CANCEL_RUNNING:
    case Action::STOP_RUNNING: {
      auto songs = wait_for(queue, [](const std::vector<SongStatus> &s) {
        return s[0].state != SongState::QUEUED;
      });
      // The LONG input makes sure the first song is still running at this point.
      ASSERT_EQ(songs[0].state, SongState::RUNNING);
      if (c.action == Action::STOP_RUNNING) {
        queue.stop();
        queue.stop();  // again: nothing left to do
      } else {
        // Cancels the running song first, then the queued one.
        EXPECT_TRUE(queue.cancel(1));
        EXPECT_TRUE(queue.cancel(last));
      }
      break;
    }
  }
  // 0 and any id past the last are unknown, so cancel returns false for them.
  EXPECT_FALSE(queue.cancel(0));
  EXPECT_FALSE(queue.cancel(last + 1));

  const auto songs = wait_for(queue, all_ended);
  ASSERT_EQ(songs.size(), c.expected.size());
  for (std::size_t i = 0; i < songs.size(); i++) {
    const SongStatus &song = songs[i];
    const Expected &e = c.expected[i];
    SCOPED_TRACE("song " + std::to_string(song.id));
    EXPECT_EQ(song.id, static_cast<int>(i) + 1);
    EXPECT_STREQ(song_state_name(song.state), song_state_name(e.state));
    // Every ended song, in any state, has queue position 0.
    EXPECT_EQ(song.queue_position, 0);
    std::vector<std::string> names;
    for (const SongOutput &output : song.outputs) names.push_back(output.name);
    EXPECT_EQ(names, e.outputs);
    // Each song's files go in a folder named by its id under the queue's output path.
    const std::string folder = out.path() + "/" + std::to_string(song.id);
    if (e.state == SongState::FAILED) {
      EXPECT_NE(song.error.find(e.error_has), std::string::npos) << song.error;
      // A reason about opening the input must name the song by the name it was given.
      if (song.error.find("cannot open") != std::string::npos) {
        EXPECT_NE(song.error.find("cannot open " + song.request.name), std::string::npos)
            << song.error;
      }
      EXPECT_EQ(song.error.find(song.request.input_path), std::string::npos)
          << "the server's own path is shown: " << song.error;
    } else {
      EXPECT_EQ(song.error, "");
    }
    if (e.state != SongState::DONE) {
      // Cancelled and failed songs must not leave even an empty folder.
      EXPECT_FALSE(fs::exists(folder)) << "files left behind: " << folder;
      continue;
    }
    EXPECT_EQ(song.fraction, 1.0);
    EXPECT_EQ(song.progress_text.rfind("100%", 0), 0u) << song.progress_text;
    // The SHORT input lasts 2 s.
    EXPECT_NEAR(song.duration_s, 2.0, 0.01);
    // Byte for byte what a separation of its own writes.
    TempDir direct;
    auto expected_files = direct_separation(song, direct.path());
    std::set<std::string> written;
    for (const SongOutput &output : song.outputs) {
      EXPECT_EQ(fs::path(output.path).parent_path(), fs::path(folder));
      // File names must match too, since both runs use the same base name.
      EXPECT_EQ(fs::path(output.path).filename(), fs::path(expected_files[output.name]).filename());
      EXPECT_TRUE(file_bytes(output.path) == file_bytes(expected_files[output.name]))
          << output.path << " differs from " << expected_files[output.name];
      written.insert(fs::path(output.path).filename().string());
    }
    // The folder holds nothing but the listed stems.
    EXPECT_EQ(entries(folder), written) << "only the stems are in the song's folder";
  }
  EXPECT_EQ(queue.models_opened(), c.models_opened);
  queue.stop();
  // stop() after every song has ended still keeps their entries listed.
  EXPECT_EQ(queue.list().size(), songs.size()) << "stop() keeps the list";
}

INSTANTIATE_TEST_SUITE_P(Cases, SongQueueCases, testing::ValuesIn(CASES));

// A song submitted after stop() has no worker left: it is cancelled at once.
TEST(SongQueue, SubmittedAfterStopIsCancelled) {
  TempDir out;
  SongQueue queue(out.path(), 1, 0);
  // stop() comes before any submission, so no worker is left to take the song.
  queue.stop();
  SongRequest request;
  request.name = "late.wav";
  request.set = "default";
  request.input_path = testing_support::media("stereo_44k_2s.wav");
  request.base_name = "late";
  // The song still gets an id and can be found by it.
  const int id = queue.submit(request);
  auto song = queue.find(id);
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->state, SongState::CANCELLED);
  // An id that was never handed out is not found.
  EXPECT_FALSE(queue.find(id + 1).has_value());
}

}  // namespace
