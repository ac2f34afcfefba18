// Writing the API's answers with yyjson. Texts from clients or the disk may
// hold bytes that are not UTF-8; they go out as U+FFFD.
#include "serve_json.h"

#include <cstdlib>

#include "library_json.h"

namespace {

// A document being written; text() hands it over as a string.
class JsonOut {
 public:
  // Each answer is a JSON object: the document starts with an empty object as its root, which the
  // helpers below fill.
  JsonOut() : doc_(yyjson_mut_doc_new(nullptr)), root_(yyjson_mut_obj(doc_)) {
    yyjson_mut_doc_set_root(doc_, root_);
  }
  ~JsonOut() { yyjson_mut_doc_free(doc_); }
  JsonOut(const JsonOut &) = delete;
  JsonOut &operator=(const JsonOut &) = delete;

  yyjson_mut_doc *doc() const { return doc_; }
  yyjson_mut_val *root() const { return root_; }
  // The repaired text is copied into the document's own memory, because `valid` is a local that is
  // gone once this returns.
  yyjson_mut_val *text(const std::string &value) const {
    const std::string valid = valid_utf8(value);
    return yyjson_mut_strncpy(doc_, valid.data(), valid.size());
  }
  // The key is not copied (yyjson_mut_str), so it must live as long as the document; every caller
  // here passes a string literal.
  void add(yyjson_mut_val *object, const char *key, const std::string &value) const {
    yyjson_mut_obj_add(object, yyjson_mut_str(doc_, key), text(value));
  }
  void add(yyjson_mut_val *object, const char *key, const std::vector<std::string> &values) const {
    yyjson_mut_val *array = yyjson_mut_obj_add_arr(doc_, object, key);
    for (const std::string &value : values) yyjson_mut_arr_append(array, text(value));
  }
  // yyjson_mut_write returns text allocated with malloc, which std::free releases. If writing
  // fails it returns null, and the answer is then "{}".
  std::string written() const {
    char *json = yyjson_mut_write(doc_, YYJSON_WRITE_NOFLAG, nullptr);
    std::string text = json ? json : "{}";
    std::free(json);
    return text;
  }

 private:
  yyjson_mut_doc *doc_;
  yyjson_mut_val *root_;
};

// Every song URL starts at "/api/songs/<id>". For id 7 and an output "vocals", the stem's url is
// "/api/songs/7/stems/vocals".
void add_song(const JsonOut &out, yyjson_mut_val *song, const SongStatus &status) {
  yyjson_mut_doc *doc = out.doc();
  const std::string url = "/api/songs/" + std::to_string(status.id);
  yyjson_mut_obj_add_int(doc, song, "id", status.id);
  out.add(song, "name", status.request.name);
  out.add(song, "set", status.request.set);
  out.add(song, "stems", status.request.stems);
  yyjson_mut_obj_add_str(doc, song, "state", song_state_name(status.state));
  yyjson_mut_obj_add_int(doc, song, "queue_position", status.queue_position);
  yyjson_mut_obj_add_real(doc, song, "fraction", status.fraction);
  out.add(song, "progress_text", status.progress_text);
  // A negative duration stands for one not known yet and goes out as null, so the key is always
  // present.
  if (status.duration_s >= 0)
    yyjson_mut_obj_add_real(doc, song, "duration_s", status.duration_s);
  else
    yyjson_mut_obj_add_null(doc, song, "duration_s");
  yyjson_mut_obj_add_real(doc, song, "elapsed_s", status.elapsed_s);
  // The error text is sent only for a failed song; every other state sends null.
  if (status.state == SongState::FAILED)
    out.add(song, "error", status.error);
  else
    yyjson_mut_obj_add_null(doc, song, "error");
  out.add(song, "warnings", status.warnings);
  yyjson_mut_val *outputs = yyjson_mut_obj_add_arr(doc, song, "outputs");
  // Outputs are listed only once the song is DONE; before that the array is empty. The stem route
  // also serves stems only for DONE songs.
  if (status.state == SongState::DONE)
    for (const SongOutput &output : status.outputs) {
      yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, outputs);
      out.add(item, "name", output.name);
      out.add(item, "url", url + "/stems/" + output.name);
      out.add(item, "file", stem_file_name(output));
    }
  // These two URLs are sent in every state; all.zip answers 404 until the song is done.
  out.add(song, "original_url", url + "/original");
  out.add(song, "all_url", url + "/all.zip");
}

}  // namespace

// When the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is
// returned. "/t/songs/3/a_vocals.wav" gives "a_vocals.wav".
std::string stem_file_name(const SongOutput &output) {
  return output.path.substr(output.path.rfind('/') + 1);
}

std::string sets_json(const std::vector<ServedSet> &sets, const std::string &chosen,
                      uint64_t max_upload, int jobs) {
  JsonOut out;
  yyjson_mut_doc *doc = out.doc();
  yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, out.root(), "sets");
  for (const ServedSet &set : sets) {
    yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, list);
    out.add(item, "name", set.name);
    out.add(item, "label", set.label);
    out.add(item, "family", set.family);
    out.add(item, "stems", set.stems);
    out.add(item, "outputs", set.outputs);
    out.add(item, "licence", set.licence);
    out.add(item, "word", set.word);
  }
  out.add(out.root(), "chosen", chosen);
  // Written as unsigned so that sizes up to 2^63 stay exact.
  yyjson_mut_obj_add_uint(doc, out.root(), "max_upload", max_upload);
  yyjson_mut_obj_add_int(doc, out.root(), "jobs", jobs);
  return out.written();
}

std::string song_json(const SongStatus &song) {
  JsonOut out;
  add_song(out, out.root(), song);
  return out.written();
}

std::string songs_json(const std::vector<SongStatus> &songs) {
  JsonOut out;
  yyjson_mut_val *list = yyjson_mut_obj_add_arr(out.doc(), out.root(), "songs");
  for (const SongStatus &song : songs) add_song(out, yyjson_mut_arr_add_obj(out.doc(), list), song);
  return out.written();
}

std::string error_json(const std::string &message) {
  JsonOut out;
  out.add(out.root(), "error", message);
  return out.written();
}
