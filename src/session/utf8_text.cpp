// Invalid UTF-8 in a result document, replaced before it is written out.
#include "session/utf8_text.h"

#include <cstddef>
#include <string>

#include <yyjson.h>

#include "utf8.h"

namespace {

// The string with every byte that begins no valid sequence as U+FFFD; false
// when there was none, and out is then untouched.
bool replaced(const char *text, std::size_t size, std::string &out) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  std::size_t i = 0;
  while (i < size) {
    const std::size_t n = utf8::sequence_length(s + i, size - i);
    if (!n) break;
    i += n;
  }
  if (i == size) return false;
  out.assign(text, i);
  while (i < size) {
    if (const std::size_t n = utf8::sequence_length(s + i, size - i)) {
      out.append(text + i, n);
      i += n;
    } else {
      out += utf8::REPLACEMENT;
      i++;
    }
  }
  return true;
}

void replace_in(yyjson_mut_doc *doc, yyjson_mut_val *val) {
  if (yyjson_mut_is_str(val)) {
    std::string text;
    if (!replaced(yyjson_mut_get_str(val), yyjson_mut_get_len(val), text)) return;
    // The copy belongs to the document, as the string it replaces did; when
    // memory runs out the string stays, and writing the document fails.
    if (yyjson_mut_val *copy = yyjson_mut_strncpy(doc, text.data(), text.size()))
      yyjson_mut_set_strn(val, yyjson_mut_get_str(copy), text.size());
  } else if (yyjson_mut_is_arr(val)) {
    std::size_t index, count;
    yyjson_mut_val *item;
    yyjson_mut_arr_foreach(val, index, count, item) replace_in(doc, item);
  } else if (yyjson_mut_is_obj(val)) {
    std::size_t index, count;
    yyjson_mut_val *key, *member;
    yyjson_mut_obj_foreach(val, index, count, key, member) replace_in(doc, member);
  }
}

}  // namespace

void replace_invalid_utf8(yyjson_mut_doc *doc) {
  if (doc) replace_in(doc, yyjson_mut_doc_get_root(doc));
}
