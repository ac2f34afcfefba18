// The options of `ombrelt serve`, and the small judgements about them that
// the server makes again at run time (sizes, loopback addresses).
#pragma once

#include <cstdint>
#include <string>

struct ServeOptions {
  std::string listen = "127.0.0.1";  // an IP address literal
  int port = 0;                      // 0: a free port
  int jobs = 1;                      // songs separated at once
  int threads = 0;                   // ombrelt_models_options.threads
  uint64_t max_upload = uint64_t{1} << 30;
  bool verbose = false;
};

// "1073741824", "512K", "100M", "1G" (K, M, G: KiB, MiB, GiB; either case)
// into bytes; false for anything else, zero or a size past 2^63.
bool parse_upload_size(const std::string &text, uint64_t &bytes);
// "1 GiB", "512 KiB", "1.5 MiB", "100 bytes": a size for messages.
std::string size_text(uint64_t bytes);
// Whether `address` (an IPv4 or IPv6 literal) is on the loopback interface:
// 127.0.0.0/8, ::1, or an IPv4 loopback address mapped into IPv6. false for
// anything else, including the wildcards 0.0.0.0 and ::.
bool is_loopback_address(const std::string &address);
// Whether `text` is an IPv4 or IPv6 address literal (without brackets).
bool is_ip_literal(const std::string &text);
// "127.0.0.1:8080", "[::1]:8080": the address and port as a URL writes them.
std::string url_authority(const std::string &address, int port);
