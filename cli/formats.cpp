// Looking the library's formats up by name and by extension.
#include "formats.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "cli.h"

const std::vector<FileFormat> &file_formats() {
  // The list is built once, on the first call, as a function-local static; a "formats" member that
  // is missing or is not an array leaves it empty, and then every lookup finds nothing.
  static const std::vector<FileFormat> formats = [] {
    std::vector<FileFormat> list;
    LibraryJson answer(ombrelt_session_formats());
    std::size_t i, n;
    yyjson_val *item;
    yyjson_val *all = json_member(answer.root(), "formats");
    if (yyjson_is_arr(all))
      yyjson_arr_foreach(all, i, n, item) {
        list.push_back({json_texts(item, "names"),
                        static_cast<ombrelt_format>(json_number(item, "format")),
                        json_text(item, "extension")});
      }
    return list;
  }();
  return formats;
}

// The first format in the library's order that lists the name wins.
const FileFormat *format_named(const std::string &name) {
  for (const FileFormat &f : file_formats())
    if (std::find(f.names.begin(), f.names.end(), name) != f.names.end()) return &f;
  return nullptr;
}

const FileFormat *format_of_extension(const std::string &path) {
  // extension() keeps the dot and the case, so "song.FLAC" gives ".FLAC", which strcasecmp then
  // compares with each listed extension; a path with no extension matches nothing.
  std::string extension = std::filesystem::path(path).extension().string();
  for (const FileFormat &f : file_formats())
    if (!extension.empty() && strcasecmp(extension.c_str(), f.extension.c_str()) == 0) return &f;
  return nullptr;
}

// The distinct items, joined by ", " and, before the last, " or ".
template <typename Pick>
static std::string choices(Pick pick) {
  // The first appearance order is kept and repeats are dropped, so several formats sharing one
  // extension show it once.
  std::vector<std::string> items;
  for (const FileFormat &f : file_formats())
    if (std::find(items.begin(), items.end(), pick(f)) == items.end()) items.push_back(pick(f));
  return choice_list(items);
}

std::string format_names() {
  // A format without names contributes an empty item.
  return choices([](const FileFormat &f) { return f.names.empty() ? "" : f.names[0]; });
}

std::string format_extensions() {
  return choices([](const FileFormat &f) { return f.extension; });
}
