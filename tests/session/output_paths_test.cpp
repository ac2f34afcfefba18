// The files a separation would write, named beforehand by the same rules as
// the separation itself.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <string>

#include "ombrelt_session.h"
#include "support/test_support.h"

namespace {

// "output=path|named output=path|named ..." of the answer, or its message.
std::string planned(const char *models, const ombrelt_input &input,
                    const ombrelt_separate_options &options, const char *stems = nullptr) {
  // On failure json must stay null and the error text becomes the result, so a case's expected
  // string can be either a plan or a message.
  char *json = nullptr;
  char error[1024];
  if (ombrelt_session_output_paths(models, stems, &input, &options, &json, error, sizeof error) !=
      OMBRELT_SESSION_OK) {
    EXPECT_EQ(json, nullptr);
    return error;
  }
  // The paths are the names' bytes, UTF-8 or not.
  yyjson_doc *doc = yyjson_read(json, std::strlen(json), YYJSON_READ_ALLOW_INVALID_UNICODE);
  ombrelt_session_free_text(json);
  yyjson_val *root = yyjson_doc_get_root(doc);
  // Builds, for example, "base=out bass=karaoke/out_bass.flac
  // instrumental=karaoke/out.FLAC|karaoke/out_instrumental.flac": "|named" is added only where a
  // file's name in out_dir differs from where it ends up.
  std::string text = std::string("base=") + yyjson_get_str(yyjson_obj_get(root, "base_name"));
  std::size_t i, n;
  yyjson_val *file;
  yyjson_arr_foreach(yyjson_obj_get(root, "files"), i, n, file) {
    const std::string path = yyjson_get_str(yyjson_obj_get(file, "path"));
    const std::string named = yyjson_get_str(yyjson_obj_get(file, "named"));
    text += std::string(" ") + yyjson_get_str(yyjson_obj_get(file, "output")) + "=" + path;
    if (named != path) text += "|" + named;
  }
  yyjson_doc_free(doc);
  return text;
}

TEST(OutputPaths, NameTheFilesASeparationWouldWrite) {
  // 8820 zeros are 4410 stereo frames, a tenth of a second at 44100 Hz, used when a case has no
  // path.
  const float samples[8820] = {};
  // The base is the input's name without its last extension ("a.b.c.wav" gives a.b.c, ".hidden"
  // stays whole) unless base_name replaces it; outputs 0 means all five; the extension follows the
  // format; bytes that are not UTF-8, such as 0xff, pass through unchanged.
  const struct {
    const char *path;  // NULL: samples in memory
    unsigned outputs;
    int format;  // as a C caller may store any value
    const char *out_dir, *base_name;
    unsigned path_output;
    // The options' path: where the output chosen by path_output ends up; without out_dir its
    // folder is used, "." for "voice.wav", as the two successful cases that set it show.
    const char *moved_to;
    std::string expected;
  } cases[] = {
      {"music/song.flac", OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_INSTRUMENTAL,
       OMBRELT_FORMAT_WAV16, "stems", nullptr, 0, nullptr,
       "base=song vocals=stems/song_vocals.wav instrumental=stems/song_instrumental.wav"},
      {"song.mp3", OMBRELT_OUTPUT_BASS, OMBRELT_FORMAT_FLAC24, "out/", nullptr, 0, nullptr,
       "base=song bass=out/song_bass.flac"},
      {"a.b.c.wav", 0, OMBRELT_FORMAT_WAV32F, "o", nullptr, 0, nullptr,
       "base=a.b.c vocals=o/a.b.c_vocals.wav other=o/a.b.c_other.wav bass=o/a.b.c_bass.wav "
       "drums=o/a.b.c_drums.wav instrumental=o/a.b.c_instrumental.wav"},
      {"dir/so\xffng.wav", OMBRELT_OUTPUT_VOCALS, OMBRELT_FORMAT_WAV16, "\xfe", nullptr, 0,
       nullptr, "base=so\xffng vocals=\xfe/so\xffng_vocals.wav"},
      {"dir/.hidden", OMBRELT_OUTPUT_DRUMS, OMBRELT_FORMAT_FLAC16, "o", nullptr, 0, nullptr,
       "base=.hidden drums=o/.hidden_drums.flac"},
      {"song.wav", OMBRELT_OUTPUT_OTHER, OMBRELT_FORMAT_WAV24, "o", "take", 0, nullptr,
       "base=take other=o/take_other.wav"},
      {nullptr, OMBRELT_OUTPUT_VOCALS, OMBRELT_FORMAT_WAV16, "o", "memory", 0, nullptr,
       "base=memory vocals=o/memory_vocals.wav"},
      // The moved output ends up at its path; its name in out_dir, where it
      // is written first, is out_dir's, by default path's folder.
      {"song.wav", OMBRELT_OUTPUT_INSTRUMENTAL | OMBRELT_OUTPUT_BASS, OMBRELT_FORMAT_FLAC16,
       nullptr, "out", OMBRELT_OUTPUT_INSTRUMENTAL, "karaoke/out.FLAC",
       "base=out bass=karaoke/out_bass.flac "
       "instrumental=karaoke/out.FLAC|karaoke/out_instrumental.flac"},
      {"song.wav", OMBRELT_OUTPUT_VOCALS, OMBRELT_FORMAT_WAV16, nullptr, nullptr,
       OMBRELT_OUTPUT_VOCALS, "voice.wav", "base=song vocals=voice.wav|./song_vocals.wav"},
      // What a separation refuses, it refuses here too.
      {nullptr, OMBRELT_OUTPUT_VOCALS, OMBRELT_FORMAT_WAV16, "o", nullptr, 0, nullptr,
       "base_name is needed for samples in memory"},
      {"song.wav", OMBRELT_OUTPUT_VOCALS, OMBRELT_FORMAT_WAV16, nullptr, nullptr, 0, nullptr,
       "out_dir is empty"},
      {"song.wav", 64, OMBRELT_FORMAT_WAV16, "o", nullptr, 0, nullptr, "unknown outputs"},
      {"song.wav", 0, 9, "o", nullptr, 0, nullptr, "unknown format"},
      {"song.wav", 0, OMBRELT_FORMAT_WAV16, nullptr, nullptr,
       OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_BASS, "x.wav", "path_output must be one output"},
      {"song.wav", OMBRELT_OUTPUT_BASS, OMBRELT_FORMAT_WAV16, nullptr, nullptr,
       OMBRELT_OUTPUT_VOCALS, "x.wav", "path_output must be one of the outputs asked for"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    ombrelt_input input{};
    input.path = c.path;
    if (!c.path) {
      input.samples = samples;
      input.frames = 4410;
      input.channels = 2;
      input.sample_rate = 44100;
    }
    ombrelt_separate_options options{};
    options.outputs = c.outputs;
    // memcpy stores the int bit for bit into options.format, so a value like 9 that no enumerator
    // names can reach the call.
    std::memcpy(&options.format, &c.format, sizeof options.format);
    options.out_dir = c.out_dir;
    options.base_name = c.base_name;
    options.path_output = c.path_output;
    options.path = c.moved_to;
    // No model folder is given, and the cases expect the outputs in the order vocals, other, bass,
    // drums, instrumental.
    EXPECT_EQ(planned(nullptr, input, options), c.expected);
  }
}

TEST(OutputPaths, NeedASetThatIsFound) {
  ombrelt_input input{};
  input.path = "song.wav";
  ombrelt_separate_options options{};
  options.out_dir = "o";
  // An empty folder name acts like none; only the start of the plan is checked.
  EXPECT_EQ(planned("", input, options).rfind("base=song vocals=o/song_vocals.wav", 0), 0u);
  EXPECT_EQ(planned("/no/such/set", input, options), "model folder /no/such/set does not exist");
  // A non-null sentinel, so the test can see the call set json to null even when the input is
  // null.
  char *json = reinterpret_cast<char *>(1);
  EXPECT_EQ(ombrelt_session_output_paths(nullptr, nullptr, nullptr, &options, &json, nullptr, 0),
            OMBRELT_SESSION_ERROR);
  EXPECT_EQ(json, nullptr);
}

// Outputs asked for by name are those of the set named: its own stems, in
// its order, and the instrumental; a name it lacks is refused as
// ombrelt_session_set_stems refuses it.
TEST(OutputPaths, NameTheOutputsOfTheSetAskedForByName) {
  // Null and "all" give every output in the six-stem set's own order; names are split at commas
  // with spaces allowed and come back in set order whatever the order asked ("instrumental,
  // piano,vocals" gives vocals, piano, instrumental); an empty string falls back to the bits, and
  // names together with bits are refused.
  const std::string six = testing_support::models("htdemucs-gains-6s");
  const std::string umx = testing_support::models("identity");
  const std::string six_all =
      "base=s drums=o/s_drums.wav bass=o/s_bass.wav other=o/s_other.wav vocals=o/s_vocals.wav "
      "guitar=o/s_guitar.wav piano=o/s_piano.wav instrumental=o/s_instrumental.wav";
  const struct {
    // A reference to six or umx, both of which outlive the array.
    const std::string &models;
    const char *stems;
    unsigned outputs;
    std::string expected;
  } cases[] = {
      {six, nullptr, 0, six_all},
      {six, "all", 0, six_all},
      {six, "guitar", 0, "base=s guitar=o/s_guitar.wav"},
      {six, "instrumental, piano,vocals", 0,
       "base=s vocals=o/s_vocals.wav piano=o/s_piano.wav instrumental=o/s_instrumental.wav"},
      {six, "", OMBRELT_OUTPUT_BASS, "base=s bass=o/s_bass.wav"},
      {six, "banjo", 0,
       "unknown stem 'banjo'; the set has drums, bass, other, vocals, guitar, piano or "
       "instrumental"},
      {six, "guitar", OMBRELT_OUTPUT_VOCALS, "set outputs by bits or by names, not both"},
      {umx, "guitar", 0,
       "unknown stem 'guitar'; the set has vocals, other, bass, drums or instrumental"},
      {umx, "drums,vocals", 0, "base=s vocals=o/s_vocals.wav drums=o/s_drums.wav"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.stems ? c.stems : "NULL") + " of " + c.models);
    ombrelt_input input{};
    input.path = "in/s.wav";
    ombrelt_separate_options options{};
    options.outputs = c.outputs;
    options.out_dir = "o";
    EXPECT_EQ(planned(c.models.c_str(), input, options, c.stems), c.expected);
  }
}

TEST(Formats, NameEveryFormatWithItsExtension) {
  yyjson_doc *doc = yyjson_read(ombrelt_session_formats(), std::strlen(ombrelt_session_formats()), 0);
  ASSERT_NE(doc, nullptr);
  std::string listed;
  std::size_t i, n;
  yyjson_val *format;
  yyjson_arr_foreach(yyjson_obj_get(yyjson_doc_get_root(doc), "formats"), i, n, format) {
    // The format number of each entry equals its place in the list, so the list runs in number
    // order from 0.
    EXPECT_EQ(yyjson_get_int(yyjson_obj_get(format, "format")), static_cast<int>(i));
    // The first of each entry's names followed by its extension, so "flac" and ".flac" give
    // "flac.flac".
    listed += std::string(yyjson_get_str(yyjson_arr_get_first(yyjson_obj_get(format, "names")))) +
              yyjson_get_str(yyjson_obj_get(format, "extension")) + " ";
  }
  yyjson_doc_free(doc);
  EXPECT_EQ(listed, "wav16.wav wav24.wav wav32f.wav flac.flac flac24.flac ");
}

}  // namespace
