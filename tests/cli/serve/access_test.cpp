// The judgements `ombrelt serve` makes about addresses, Host headers, tokens
// and sizes, on their own: the HTTP tests (serve_test.py) cannot listen on
// other machines' addresses, nor reach every spelling of a Host header.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "serve/access.h"
#include "serve/serve_options.h"

using namespace std::string_view_literals;

TEST(ServeAccess, LoopbackAddresses) {
  const struct {
    const char *address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.3.4", true},    {"::1", true},
      {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},       {"::", false},
      {"192.168.1.2", false},     {"10.0.0.1", false},      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},         {"128.0.0.1", false},     {"localhost", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
}

// Checked against port 8080. The port must be spelled exactly (":08080", ":8081", a missing port
// and a trailing space are refused). Names match without regard to case, but a trailing dot is
// refused. IPv6 must be bracketed, and IPv4 must not be.
TEST(ServeAccess, HostHeaders) {
  const struct {
    std::string_view host;
    bool allowed;
  } cases[] = {
      {"localhost:8080", true},     {"LocalHost:8080", true},   {"127.0.0.1:8080", true},
      {"[::1]:8080", true},         {"192.168.0.5:8080", true},  // an address cannot be rebound
      {"evil.example:8080", false}, {"localhost.:8080", false}, {"127.0.0.1.nip.io:8080", false},
      {"localhost:8081", false},    {"localhost:08080", false}, {"localhost", false},
      {"localhost:", false},        {"::1:8080", false},        {"[127.0.0.1]:8080", false},
      {"[::1]8080", false},         {"[::1]", false},           {"", false},
      {"localhost:8080 ", false},
      // The address ends at its ']', not at a NUL inside it.
      {"[::1\0evil]:8080"sv, false}, {"127.0.0.1\0.evil:8080"sv, false},
  };
  for (const auto &c : cases) EXPECT_EQ(host_allowed(c.host, 8080), c.allowed) << c.host;
}

// The cookie name for port 80 must match whole: a longer port or a prefixed name gives "". Pairs
// may be separated by "; " or ";".
TEST(ServeAccess, Cookies) {
  const struct {
    const char *header, *value;
  } cases[] = {
      {"ombrelt_token_80=abc", "abc"},
      {"a=1; ombrelt_token_80=abc; b=2", "abc"},
      {"a=1;ombrelt_token_80=abc", "abc"},
      {"ombrelt_token_8080=abc", ""},
      {"xombrelt_token_80=abc", ""},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cookie_value(c.header, token_cookie_name(80)), c.value) << c.header;
}

// Tokens are 64 lowercase hex characters, and two calls give different tokens. tokens_equal needs
// equal length and equal bytes, and it refuses two empty tokens.
TEST(ServeAccess, Tokens) {
  const std::string token = make_token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(make_token(), token);
  EXPECT_TRUE(tokens_equal(token, token));
  EXPECT_FALSE(tokens_equal(token.substr(0, 63), token));
  EXPECT_FALSE(tokens_equal(token + "0", token));
  std::string last = token;
  // Changes only the final character, so the tokens differ in their last byte alone.
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(tokens_equal(last, token));
  EXPECT_FALSE(tokens_equal("", ""));
}

// K, M and G in either case multiply by powers of 1024. 8589934592G is 2^33 * 2^30 = 2^63 and is
// accepted, while one more gigabyte is refused. Zero, signs, spaces, fractions, two-letter
// suffixes and T are all refused.
TEST(ServeOptions, UploadSizes) {
  const struct {
    const char *text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"1", true, 1},
      {"1000", true, 1000},
      {"1K", true, 1024},
      {"2m", true, 2u << 20},
      {"1G", true, 1u << 30},
      {"8589934592G", true, uint64_t{1} << 63},
      {"8589934593G", false, 0},
      {"99999999999999999999", false, 0},
      {"0", false, 0},
      {"0K", false, 0},
      {"", false, 0},
      {"K", false, 0},
      {"1KB", false, 0},
      {"1T", false, 0},
      {"-1", false, 0},
      {"1.5G", false, 0},
      {" 1", false, 0},
  };
  for (const auto &c : cases) {
    // The byte count is checked only for texts that are accepted.
    uint64_t bytes = 0;
    EXPECT_EQ(parse_upload_size(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

// Below 1024 the count is in bytes, singular for 1. Above that, binary units show a decimal only
// when needed (1536 gives 1.5 KiB). GiB is the largest unit, so 5 << 40 prints as 5120 GiB.
TEST(ServeOptions, SizeTexts) {
  const struct {
    uint64_t bytes;
    const char *text;
  } cases[] = {
      {1, "1 byte"},         {1000, "1000 bytes"},  {1024, "1 KiB"},
      {1536, "1.5 KiB"},     {100u << 20, "100 MiB"}, {1u << 30, "1 GiB"},
      {uint64_t{5} << 40, "5120 GiB"},
  };
  for (const auto &c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}
