// Client names of uploads: the extension kept, the base name of downloads,
// the download header.
#include "upload_names.h"

#include <cctype>
#include <string_view>

#include "library_json.h"

static std::string last_component(const std::string &name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string upload_extension(const std::string &client_name) {
  const std::string name = last_component(client_name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  const std::string extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return "";
  for (char c : extension)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  return "." + extension;
}

std::string download_base_name(const std::string &client_name) {
  std::string name = last_component(client_name);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::string base;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    // A leading dot would hide the files; ".." must not look like a folder.
    if (base.empty() && (c == '.' || c == ' ')) continue;
    base += c;
  }
  // The name is shown and names the files the library writes, whose text
  // gives a byte that is no UTF-8 as U+FFFD: the same name everywhere.
  base = valid_utf8(base);
  if (base.size() > 200) {
    std::size_t cut = 200;
    // Not in the middle of a UTF-8 sequence: back to the byte that starts one.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80) cut--;
    base.resize(cut);
  }
  return base.empty() ? "song" : base;
}

std::string attachment_header(const std::string &file_name) {
  std::string ascii, encoded;
  static const char hex[] = "0123456789ABCDEF";
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    ascii += plain ? c : '_';
    // RFC 5987's attr-char: letters, digits and !#$&+-.^_`|~ go as they are.
    if (std::isalnum(byte) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}
