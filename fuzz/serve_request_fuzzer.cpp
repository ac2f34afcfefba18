// The texts a client of `ombrelt serve` controls: the Host and Cookie
// headers, the token it offers and the file name it gives an upload. Each
// judgement must hold whatever the bytes: a download name that could
// name a folder, a header line broken by a newline or a cookie value that
// runs past its ';' would let the client's bytes reach where they must not.
#include <cstring>
#include <string>
#include <string_view>

#include "access.h"
#include "fuzz_support.h"
#include "serve_options.h"
#include "upload_names.h"

namespace {

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

void check_names(const std::string &name) {
  const std::string base = download_base_name(name);
  if (base.empty() || base.size() > 200) finding("base name empty or over 200 bytes", base.c_str());
  if (base.front() == '.' || base.front() == ' ') finding("base name starts hidden", base.c_str());
  for (char c : base)
    if (c == '/' || c == '\\' || is_control(c)) finding("base name holds a separator or control", base.c_str());
  const std::string extension = upload_extension(name);
  if (!extension.empty()) {
    if (extension.size() < 2 || extension.size() > 9 || extension[0] != '.')
      finding("extension of a wrong length", extension.c_str());
    for (std::size_t i = 1; i < extension.size(); i++)
      if (!((extension[i] >= '0' && extension[i] <= '9') || (extension[i] >= 'a' && extension[i] <= 'z') ||
            (extension[i] >= 'A' && extension[i] <= 'Z')))
        finding("extension holds more than letters and digits", extension.c_str());
  }
  const std::string header = attachment_header(base + "_vocals.wav");
  static const std::string start = "attachment; filename=\"";
  if (header.compare(0, start.size(), start) != 0) finding("header does not start as one", header.c_str());
  std::size_t quotes = 0;
  for (char c : header) {
    if (is_control(c) || static_cast<unsigned char>(c) >= 0x80) finding("header holds a byte no header may", header.c_str());
    quotes += c == '"';
  }
  if (quotes != 2) finding("filename quoted wrongly", header.c_str());
}

void check_access(std::string_view first, std::string_view second) {
  // A Host let in names no path, user or other port.
  if (host_allowed(first, 8080)) {
    for (char c : first)
      if (c == '/' || c == '@' || c == ' ' || is_control(c)) finding("host let in with a stray byte", std::string(first).c_str());
    if (!first.ends_with(":8080")) finding("host let in on another port", std::string(first).c_str());
  }
  const std::string value = cookie_value(first, second);
  if (value.find(';') != std::string::npos) finding("cookie value runs past its end", value.c_str());
  if (!value.empty() && first.find(value) == std::string_view::npos) finding("cookie value not from the header", value.c_str());
  if (tokens_equal(first, second) != (first == second && !second.empty()))
    finding("token comparison disagrees with equality", std::string(first).c_str());
  uint64_t bytes = 0;
  if (parse_upload_size(std::string(first), bytes) && (bytes == 0 || size_text(bytes).empty()))
    finding("upload size accepted as zero", std::string(first).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  // Two texts: before and after the first newline (a cookie header and the
  // name looked for in it; a token offered and the server's).
  const std::size_t newline = input.find('\n');
  const std::string first = input.substr(0, newline);
  const std::string second = newline == std::string::npos ? "" : input.substr(newline + 1);
  check_names(input);
  check_access(first, second);
  return 0;
}
