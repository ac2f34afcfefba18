// The library's JSON answers, read with yyjson, and the quoting of the
// command's own JSON lines.
#pragma once

#include <string>
#include <vector>

#include <yyjson.h>

// A JSON text of the library, read once. Empty (every member missing) when
// the text is not JSON.
class LibraryJson {
 public:
  explicit LibraryJson(const char *text);
  ~LibraryJson();
  LibraryJson(const LibraryJson &) = delete;
  LibraryJson &operator=(const LibraryJson &) = delete;

  bool ok() const { return root_ != nullptr; }
  yyjson_val *root() const { return root_; }

 private:
  yyjson_doc *doc_ = nullptr;
  yyjson_val *root_ = nullptr;
};

// The members of an object (null: none): a string ("" when missing or not a
// string), a number (0 when missing), an array's strings, an object.
std::string json_text(yyjson_val *object, const char *key);
double json_number(yyjson_val *object, const char *key);
std::vector<std::string> json_texts(yyjson_val *object, const char *key);
yyjson_val *json_member(yyjson_val *object, const char *key);

// "12.0 s of audio in 0.40 s, 30.0x real time" from a result's "duration_s"
// and "elapsed_s" (without the speed when no time was measured).
std::string timing_text(yyjson_val *result);
// The text with each byte that is not part of a UTF-8 sequence as U+FFFD.
std::string valid_utf8(const std::string &text);
// A JSON string literal with its quotes; bytes that are not UTF-8 become U+FFFD.
std::string json_quote(const std::string &text);
// "a, b or c", for messages.
std::string choice_list(const std::vector<std::string> &items);
