// Sizes and addresses of `ombrelt serve`'s options.
#include "serve_options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

// At most 19 digits are accepted, so std::stoull cannot overflow: the largest is
// 9999999999999999999, which is below 2^64.
bool parse_upload_size(const std::string &text, uint64_t &bytes) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) digits++;
  if (digits == 0 || digits > 19) return false;
  unsigned shift = 0;
  const std::string suffix = text.substr(digits);
  if (suffix == "K" || suffix == "k")
    shift = 10;
  else if (suffix == "M" || suffix == "m")
    shift = 20;
  else if (suffix == "G" || suffix == "g")
    shift = 30;
  else if (!suffix.empty())
    return false;
  const uint64_t value = std::stoull(text.substr(0, digits));
  // value ≤ 2^(63 - shift) keeps value << shift at or below 2^63. For "8G": shift 30, 8 ≤ 2^33,
  // and bytes = 8 << 30 = 8589934592.
  if (value == 0 || value > (uint64_t{1} << (63 - shift))) return false;
  bytes = value << shift;
  return true;
}

// Divides by 1024 until the value is below 1024 or GiB is reached. 1536 gives "1.5 KiB", 1023
// gives "1023 bytes", and 2^40 gives "1024 GiB".
std::string size_text(uint64_t bytes) {
  static const char *const units[] = {"KiB", "MiB", "GiB"};
  int unit = -1;
  double value = static_cast<double>(bytes);
  while (unit < 2 && value >= 1024) {
    value /= 1024;
    unit++;
  }
  if (unit < 0) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[64];
  // Whole sizes as they were given ("1 GiB"), others to a tenth.
  if (value == static_cast<double>(static_cast<uint64_t>(value)))
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

bool is_ip_literal(const std::string &text) {
  // inet_pton reads to the first NUL: "::1\0evil" must not pass as "::1".
  if (text.find('\0') != std::string::npos) return false;
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool is_loopback_address(const std::string &address) {
  // is_ip_literal first refuses any text holding a NUL byte.
  if (!is_ip_literal(address)) return false;
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, loopback, 16) == 0) return true;
  // ::ffff:127.x.y.z: the 12-byte mapped prefix, then an IPv4 address starting with 127.
  return std::memcmp(v6, mapped_prefix, 12) == 0 && v6[12] == 127;
}

// Any colon means IPv6, which a URL must bracket: "::1" and 8080 give "[::1]:8080".
std::string url_authority(const std::string &address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}
