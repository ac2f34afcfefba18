/*
 * Tests read_htd_set and htd_member_needed. read_htd_set reads manifest.json from a model folder
 * into an HtdSet holding the segment, the source names in manifest order, and the members with
 * their paths and per-source weights. htd_member_needed tells whether a member weighs any wanted
 * stem. Each test writes its manifest and one-byte model files into a fresh TempDir. Failures are
 * checked by the exact g_err text, which is prefixed with the folder and the file name.
 */
#include "families/htdemucs/model_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// This writes through a temporary stream in binary mode so the text lands byte for byte; nothing
// is reported if the write fails.
void write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A manifest with the given members after the usual header.
std::string manifest(const std::string &models, const std::string &header_extra = "") {
  // The models text is pasted in unchecked, so error cases can hand it an empty array, an object
  // or a bad member.
  return R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
         R"( "sources": ["drums", "bass", "other", "vocals"],)" +
         header_extra + R"( "models": )" + models + "}";
}

// One member weighs all four sources at 1; the extra package key is accepted by the reader, as
// ReadsOneModel passes with it.
const char *const ONE =
    R"([{"file": "a.onnx", "package": "a-00000000.th", "weights": [1, 1, 1, 1]}])";

TEST(HtdManifest, ReadsOneModel) {
  TempDir dir;
  write(dir / "manifest.json", manifest(ONE));
  // The reader only needs the member file to exist: a one-byte file passes, and a missing one
  // fails in SaysWhatIsWrong.
  write(dir / "a.onnx", "x");
  HtdSet set;
  ASSERT_EQ(read_htd_set(dir.path().c_str(), &set), 0) << g_err;
  EXPECT_EQ(set.segment, 343980);
  const char *const order[4] = {"drums", "bass", "other", "vocals"};
  ASSERT_EQ(set.sources.count, 4);
  for (int slot = 0; slot < 4; slot++) EXPECT_STREQ(set.sources.names[slot], order[slot]);
  ASSERT_EQ(set.members.size(), 1u);
  // A member's path is the folder joined with its file name.
  EXPECT_EQ(set.members[0].path, dir / "a.onnx");
  for (float w : set.members[0].weights) EXPECT_EQ(w, 1.0f);
}

TEST(HtdManifest, ReadsAnyStemNamesInTheirOrderWithAWeightEach) {
  TempDir dir;
  // This manifest is written by hand because manifest() fixes four sources; the six weights follow
  // the six names in order.
  write(dir / "manifest.json",
        R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
        R"( "sources": ["drums", "bass", "other", "vocals", "guitar", "piano"],)"
        R"( "models": [{"file": "a.onnx", "weights": [1, 1, 1, 1, 0.5, 2]}]})");
  write(dir / "a.onnx", "x");
  HtdSet set;
  ASSERT_EQ(read_htd_set(dir.path().c_str(), &set), 0) << g_err;
  ASSERT_EQ(set.sources.count, 6);
  EXPECT_STREQ(set.sources.names[4], "guitar");
  EXPECT_STREQ(set.sources.names[5], "piano");
  EXPECT_EQ(set.members[0].weights, (std::vector<float>{1, 1, 1, 1, 0.5f, 2}));
}

TEST(HtdManifest, ABagRunsOnlyTheMembersThatWeighAWantedStem) {
  TempDir dir;
  // Each member weighs one source, and v's 0.5 shows that any weight above 0 counts, not only 1.
  write(dir / "manifest.json", manifest(R"([{"file": "d.onnx", "weights": [1, 0, 0, 0]},)"
                                        R"( {"file": "b.onnx", "weights": [0, 1, 0, 0]},)"
                                        R"( {"file": "o.onnx", "weights": [0, 0, 1, 0]},)"
                                        R"( {"file": "v.onnx", "weights": [0, 0, 0, 0.5]}])"));
  for (const char *f : {"d.onnx", "b.onnx", "o.onnx", "v.onnx"}) write(dir / f, "x");
  HtdSet set;
  ASSERT_EQ(read_htd_set(dir.path().c_str(), &set), 0) << g_err;
  ASSERT_EQ(set.members.size(), 4u);
  EXPECT_EQ(set.members[3].weights[3], 0.5f);
  struct NeedCase {
    bool wanted[MAX_SET_STEMS];  // drums, bass, other, vocals: the set's order
    bool needed[4];              // members d, b, o, v
  };
  // Wanting vocals alone needs only v, wanting the other three needs d, b and o, and wanting
  // nothing needs no member.
  const NeedCase cases[] = {
      {{false, false, false, true}, {false, false, false, true}},
      {{true, true, true, false}, {true, true, true, false}},
      {{false, false, false, false}, {false, false, false, false}},
  };
  for (const NeedCase &c : cases)
    for (int m = 0; m < 4; m++) EXPECT_EQ(htd_member_needed(set, m, c.wanted), c.needed[m]) << m;
}

struct ErrorCase {
  std::string text;   // manifest.json; none written when empty
  std::string error;  // after "model folder <dir>: manifest.json: "
};

TEST(HtdManifest, SaysWhatIsWrong) {
  // Each text is valid up to the key it breaks, so the expected messages also fix the order of
  // checks: family, version, samplerate, segment and sources come first, then the models.
  // Out-of-range segments are reported with the value as written, even 99999999999.
  const ErrorCase cases[] = {
      {"", "cannot be read: No such file or directory"},
      {"{\"family\": ", "is not valid JSON (unexpected end of data at byte 11)"},
      {"[1, 2]", "is not a JSON object"},
      {R"({"version": 1})", "\"family\" is missing"},
      {R"({"family": "umx", "version": 1})", "\"family\" is not \"htdemucs\""},
      {R"({"family": "htdemucs"})", "\"version\" is missing"},
      {R"({"family": "htdemucs", "version": "1"})", "\"version\" is not a whole number"},
      {R"({"family": "htdemucs", "version": 2})", "version 2 is not supported (1 is)"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 48000})",
       "\"samplerate\" is 48000, not 44100"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980.5})",
       "\"segment\" is not a whole number"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 4095})",
       "\"segment\" is 4095 samples, not from 4096 to 2646000"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 99999999999})",
       "\"segment\" is 99999999999 samples, not from 4096 to 2646000"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": []})",
       "\"sources\" must list 1 to 16 stem names"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"]})",
       "\"sources\" must list 1 to 16 stem names"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["drums", "bass", "drums", "vocals"]})",
       "\"sources\" names drums twice"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["drums", "Bass"]})",
       "\"sources\"[1] is not a stem name (1 to 31 of a-z, 0-9 and _)"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["drums", "../x"]})",
       "\"sources\"[1] is not a stem name (1 to 31 of a-z, 0-9 and _)"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["drums", 3]})",
       "\"sources\"[1] is not a stem name (1 to 31 of a-z, 0-9 and _)"},
      {R"({"family": "htdemucs", "version": 1, "samplerate": 44100, "segment": 343980,)"
       R"( "sources": ["drums", "bass", "other", "vocals", "piano"],)"
       R"( "models": [{"file": "a.onnx", "weights": [1, 1, 1, 1]}]})",
       "models[0].weights must hold 5 numbers, one per source"},
      {manifest("[]"), "\"models\" must list at least one model"},
      {manifest(R"({"file": "a.onnx"})"), "\"models\" must list at least one model"},
      {manifest(R"([7])"), "models[0] is not an object"},
      {manifest(R"([{"file": "../a.onnx", "weights": [1, 1, 1, 1]}])"),
       "models[0].file is not the name of a file in the folder"},
      {manifest(R"([{"file": "..", "weights": [1, 1, 1, 1]}])"),
       "models[0].file is not the name of a file in the folder"},
      {manifest(R"([{"weights": [1, 1, 1, 1]}])"),
       "models[0].file is not the name of a file in the folder"},
      {manifest(R"([{"file": "a.onnx", "weights": [1, 1, 1]}])"),
       "models[0].weights must hold 4 numbers, one per source"},
      {manifest(R"([{"file": "a.onnx", "weights": [1, 1, -1, 1]}])"),
       "models[0].weights[2] is not a number of at least 0"},
      {manifest(R"([{"file": "a.onnx", "weights": [1, "1", 1, 1]}])"),
       "models[0].weights[1] is not a number of at least 0"},
      {manifest(R"([{"file": "a.onnx", "weights": [1, 1, 1, 1]},)"
                R"( {"file": "b.onnx", "weights": [1, 1, 1, 1]}])"),
       "models[1].file b.onnx is not in the folder"},
      {manifest(R"([{"file": "a.onnx", "weights": [1, 1, 0, 1]},)"
                R"( {"file": "a.onnx", "weights": [1, 1, 0, 1]}])"),
       "no model has a weight for other"},
  };
  // Every case gets a fresh folder. a.onnx is always written, so only b.onnx is missing in the
  // case that names it. The last case lists a.onnx twice with 0 for other, so it gets past the
  // file checks and fails on coverage.
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    // An empty text leaves no manifest, so the first case sees the operating system's message for
    // a missing file.
    if (!c.text.empty()) write(dir / "manifest.json", c.text);
    write(dir / "a.onnx", "x");
    HtdSet set;
    ASSERT_EQ(read_htd_set(dir.path().c_str(), &set), -1);
    // The reader prefixes each message with the folder and the file name.
    EXPECT_EQ(std::string(g_err), "model folder " + dir.path() + ": manifest.json: " + c.error);
  }
}

}  // namespace
