// What is valid UTF-8, for the library's result texts and the ombrelt
// command's JSON lines, which both carry file names that may not be. Inline
// only: a host may include it without linking the library.
#pragma once

#include <cstddef>

namespace utf8 {

// The bytes that may begin a sequence, its length, and the range its second
// byte must fall in (the others are 0x80 to 0xBF).
struct Lead {
  unsigned char first, last;
  std::size_t length;
  unsigned char low, high;
};
inline constexpr Lead LEADS[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // no overlong forms
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // no overlong forms
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // nothing above U+10FFFF
};

// What stands for a byte that begins no valid sequence: U+FFFD.
inline constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// The length of the valid sequence at s (left >= 1 bytes), or 0 when the
// byte there begins none.
inline std::size_t sequence_length(const unsigned char *s, std::size_t left) {
  if (s[0] < 0x80) return 1;
  for (const Lead &lead : LEADS) {
    if (s[0] < lead.first || s[0] > lead.last) continue;
    if (lead.length > left || s[1] < lead.low || s[1] > lead.high) return 0;
    for (std::size_t i = 2; i < lead.length; i++)
      if ((s[i] & 0xC0) != 0x80) return 0;
    return lead.length;
  }
  return 0;
}

}  // namespace utf8
