// Reading the library's answers.
#include "library_json.h"

#include <cstdio>
#include <cstring>

#include "utf8.h"

// A null text leaves doc_ and root_ null, so ok() is false and every json_* reader given root()
// returns its empty value.
LibraryJson::LibraryJson(const char *text) {
  if (!text) return;
  // Paths in the library's texts for hosts are the names' bytes.
  doc_ = yyjson_read(text, std::strlen(text), YYJSON_READ_ALLOW_INVALID_UNICODE);
  // Text that fails to parse, or whose root is an array or a scalar, gets no root, so ok() treats
  // it the same as text that is not JSON.
  root_ = yyjson_is_obj(yyjson_doc_get_root(doc_)) ? yyjson_doc_get_root(doc_) : nullptr;
}

// Every yyjson_val handed out by root() or the json_* readers points into doc_, so none may be
// used after this object is gone.
LibraryJson::~LibraryJson() { yyjson_doc_free(doc_); }

yyjson_val *json_member(yyjson_val *object, const char *key) {
  return yyjson_is_obj(object) ? yyjson_obj_get(object, key) : nullptr;
}

std::string json_text(yyjson_val *object, const char *key) {
  yyjson_val *value = json_member(object, key);
  // The stored length is used rather than a terminator, so a string holding a NUL byte keeps its
  // full content.
  return yyjson_is_str(value) ? std::string(yyjson_get_str(value), yyjson_get_len(value)) : "";
}

double json_number(yyjson_val *object, const char *key) {
  yyjson_val *value = json_member(object, key);
  return yyjson_is_num(value) ? yyjson_get_num(value) : 0.0;
}

std::vector<std::string> json_texts(yyjson_val *object, const char *key) {
  std::vector<std::string> items;
  yyjson_val *array = json_member(object, key);
  std::size_t i, n;
  yyjson_val *item;
  // Items that are not strings are skipped: ["a",1,"b"] gives {"a","b"}.
  if (yyjson_is_arr(array))
    yyjson_arr_foreach(array, i, n, item) if (yyjson_is_str(item))
        items.emplace_back(yyjson_get_str(item), yyjson_get_len(item));
  return items;
}

std::string timing_text(yyjson_val *result) {
  double duration = json_number(result, "duration_s");
  double elapsed = json_number(result, "elapsed_s");
  char text[160];
  int n = std::snprintf(text, sizeof text, "%.1f s of audio in %.2f s", duration, elapsed);
  // With 12 s of audio and 0.4 s elapsed this appends ", 30.0x real time" at offset n. A missing
  // or zero elapsed time leaves the speed out, which also avoids dividing by zero.
  if (elapsed > 0)
    std::snprintf(text + n, sizeof text - n, ", %.1fx real time", duration / elapsed);
  return text;
}

std::string valid_utf8(const std::string &text) {
  std::string out;
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // A zero length puts one replacement in place of the single byte at i, and scanning resumes at
    // the next byte.
    if (std::size_t len = utf8::sequence_length(s + i, n - i)) {
      out.append(text, i, len);
      i += len;
    } else {
      out += utf8::REPLACEMENT;  // as the library gives such a byte
      i++;
    }
  }
  return out;
}

std::string json_quote(const std::string &text) {
  std::string out = "\"";
  // The text is repaired first so the literal is valid UTF-8. Bytes from 0x80 up pass through
  // unescaped; only the quote, the backslash and control bytes below 0x20 get escaped.
  for (char c : valid_utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string choice_list(const std::vector<std::string> &items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); i++)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}
