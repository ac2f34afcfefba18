// The Host header and the token of `ombrelt serve`.
#include "access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "serve_options.h"

// Builds 32 random bytes as 64 lowercase hex digits, high nibble first (0xA7 gives "a7"). A read
// interrupted by EINTR is retried, and a partial read continues. Any other error, or a zero-byte
// read, returns an empty string, which tokens_equal never matches.
std::string make_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

static bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts only a Host header with an explicit port equal to port, and a name that is "localhost"
// in any case or an IP literal. "[::1]:8080" and "LocalHost:8080" pass for 8080. "localhost"
// without a port, and the unbracketed "::1:8080", are refused.
bool host_allowed(std::string_view host, int port) {
  std::string_view name, port_text;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close + 1 >= host.size() || host[close + 1] != ':')
      return false;
    name = host.substr(1, close - 1);
    port_text = host.substr(close + 2);
    // Only IPv6 goes in brackets.
    if (name.find(':') == std::string_view::npos) return false;
  } else {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return false;
    name = host.substr(0, colon);
    port_text = host.substr(colon + 1);
    if (name.find(':') != std::string_view::npos) return false;
  }
  // Compares text, so "08080" does not match 8080.
  if (port_text != std::to_string(port)) return false;
  return ascii_iequal(name, "localhost") || is_ip_literal(std::string(name));
}

// Includes the port in the name because browser cookies are not kept apart by port.
std::string token_cookie_name(int port) { return "ombrelt_token_" + std::to_string(port); }

// Splits on ';', strips leading spaces, and returns the value of the first pair whose name matches
// exactly. For example, "a=1; ombrelt_token_8080=xyz" gives "xyz". A missing cookie also returns
// "".
std::string cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    pos = end + 1;
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return std::string(pair.substr(eq + 1));
  }
  return "";
}

bool tokens_equal(std::string_view given, std::string_view token) {
  // The token's length is no secret; every byte of it is compared.
  if (given.size() != token.size() || token.empty()) return false;
  // ORs the XOR of every byte pair, so the result is zero only when all bytes match.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); i++)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}
