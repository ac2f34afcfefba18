/*
 * Checks that parse_scnet_set accepts the converter's manifest and rejects each malformed field
 * with an exact message in g_err. manifest() builds the JSON text from one valid member list,
 * dropping or replacing a single key. parse() reads that text with yyjson and hands the root to
 * the parser along with a temporary folder's path. The folder holds scnet.onnx and a subdirectory,
 * because the model check looks at what the folder actually contains.
 */
#include "families/scnet/scnet_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yyjson.h>

#include <fstream>
#include <memory>
#include <string>

#include "frame/frame.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// Deleter for std::unique_ptr, so the yyjson document is freed on every return path.
struct DocFree {
  void operator()(yyjson_doc *doc) const { yyjson_doc_free(doc); }
};

// Parses `text` as dir's manifest; the message is in g_err on failure.
int parse(const TempDir &dir, const std::string &text, ScnetSet *set) {
  std::unique_ptr<yyjson_doc, DocFree> doc(
      yyjson_read(text.data(), text.size(), YYJSON_READ_NOFLAG));
  // A failed read leaves doc null; the parser is still called, and this expectation reports the
  // text that did not parse.
  EXPECT_TRUE(doc) << text;
  return parse_scnet_set(dir.path().c_str(), yyjson_doc_get_root(doc.get()), set);
}

// The converter's manifest with one member replaced or added (key: "value").
std::string manifest(const std::string &replace_key = "", const std::string &value = "") {
  const std::pair<std::string, std::string> fields[] = {
      {"family", R"("scnet")"},
      {"version", "1"},
      {"samplerate", "44100"},
      {"config", R"("reduced")"},
      {"chunk", "44100"},
      {"sources", R"(["drums", "bass", "other", "vocals"])"},
      {"model", R"("scnet.onnx")"},
      {"weights", R"("float32")"},
      {"checkpoint_sha256", R"("00")"},
  };
  std::string text = "{";
  for (const auto &[key, v] : fields) {
    // A matching key with an empty value drops the member, so manifest("chunk", "") yields a
    // manifest with no "chunk" at all.
    if (key == replace_key && value.empty()) continue;
    // Only the first member goes in without a comma: the text is then just "{", size 1, so it gets
    // "\"family\": ..." and later members get ", \"...\"".
    text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + (key == replace_key ? value : v);
  }
  return text + "}";
}

TEST(ScnetManifest, ReadsTheConvertersManifest) {
  TempDir dir;
  // The model named in the manifest must exist in the folder; a one-byte file is enough for these
  // tests.
  std::ofstream(dir / "scnet.onnx") << "x";
  ScnetSet set;
  ASSERT_EQ(parse(dir, manifest(), &set), 0) << g_err;
  EXPECT_EQ(set.chunk, 44100);
  EXPECT_EQ(set.model, dir / "scnet.onnx");
  EXPECT_FALSE(set.int8);
  const char *const order[4] = {"drums", "bass", "other", "vocals"};
  ASSERT_EQ(set.sources.count, 4);
  for (int slot = 0; slot < 4; slot++) EXPECT_STREQ(set.sources.names[slot], order[slot]);
  // The same set is parsed again with "weights" set to "int8", which must turn int8 on.
  ASSERT_EQ(parse(dir, manifest("weights", R"("int8")"), &set), 0) << g_err;
  EXPECT_TRUE(set.int8);
}

TEST(ScnetManifest, SaysWhatIsWrong) {
  struct ErrorCase {
    std::string text;
    std::string error;  // after "model folder <dir>: manifest.json: "
  };
  const ErrorCase cases[] = {
      {"[1, 2]", "is not a JSON object"},
      {manifest("family", ""), "\"family\" is missing"},
      {manifest("family", R"("htdemucs")"), "\"family\" is not \"scnet\""},
      {manifest("version", "2"), "version 2 is not supported (1 is)"},
      {manifest("version", R"("1")"), "\"version\" is not a whole number"},
      {manifest("samplerate", "48000"), "\"samplerate\" is 48000, not 44100"},
      {manifest("chunk", ""), "\"chunk\" is missing"},
      {manifest("chunk", "44100.5"), "\"chunk\" is not a whole number"},
      {manifest("chunk", "4095"), "\"chunk\" is 4095 samples, not from 4096 to 2646000"},
      {manifest("chunk", "2646001"), "\"chunk\" is 2646001 samples, not from 4096 to 2646000"},
      {manifest("chunk", "18446744073709551615"),
       "\"chunk\" is 9223372036854775807 samples, not from 4096 to 2646000"},
      {manifest("weights", R"("float16")"), "\"weights\" is not \"float32\" or \"int8\""},
      {manifest("sources", R"(["drums", "bass", "other"])"),
       "\"sources\" must name vocals, other, bass and drums once each"},
      {manifest("sources", R"(["drums", "bass", "bass", "vocals"])"),
       "\"sources\" must name vocals, other, bass and drums once each"},
      {manifest("sources", R"(["drums", "bass", "other", "piano"])"),
       "\"sources\" must name vocals, other, bass and drums once each"},
      {manifest("model", ""), "\"model\" is not the name of a file in the folder"},
      {manifest("model", R"("../scnet.onnx")"), "\"model\" is not the name of a file in the folder"},
      {manifest("model", R"("..")"), "\"model\" is not the name of a file in the folder"},
      {manifest("model", R"("other.onnx")"), "\"model\" other.onnx is not in the folder"},
      {manifest("model", R"("sub")"), "\"model\" sub is not in the folder"},
  };
  TempDir dir;
  std::ofstream(dir / "scnet.onnx") << "x";
  // "sub" names a directory, which exists but is expected to be refused as the model just like an
  // absent name.
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.text);
    ScnetSet set;
    EXPECT_EQ(parse(dir, c.text, &set), -1);
    // Every message is prefixed with the folder path and the manifest's file name.
    EXPECT_EQ(std::string(g_err), "model folder " + dir.path() + ": manifest.json: " + c.error);
  }
}

}  // namespace
