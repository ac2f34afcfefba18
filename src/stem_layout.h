// The stems one set names, in its own order, and the outputs a separation
// on it can write: each stem, then the instrumental mix (every stem but
// vocals, summed) where the set has vocals and something else. An output
// is named in a result and in its file <base>_<name>.<ext> by its name
// here. Plain constants and inline code only: a host may include it
// without linking the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

inline constexpr int MAX_SET_STEMS = 16;                   // stems one set (or ensemble) may name
inline constexpr int MAX_SET_OUTPUTS = MAX_SET_STEMS + 1;  // + the instrumental mix
inline constexpr std::size_t STEM_NAME_SIZE = 32;          // bytes with the NUL

inline constexpr const char *VOCALS_NAME = "vocals";
inline constexpr const char *INSTRUMENTAL_NAME = "instrumental";

// Whether name may name a stem: 1 to STEM_NAME_SIZE - 1 bytes of a-z, 0-9
// and _, so that it is safe in a file name and in a comma-separated list.
inline bool valid_stem_name(const char *name) {
  std::size_t n = 0;
  for (; name[n]; n++) {
    const char c = name[n];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    if (n + 1 >= STEM_NAME_SIZE) return false;
  }
  return n > 0;
}

struct StemLayout {
  int count = 0;                              // stems, in the set's own order
  char names[MAX_SET_STEMS][STEM_NAME_SIZE] = {};  // e.g. drums, bass, other, vocals, guitar, piano
  // Output `count` is "instrumental": the sum of every stem but vocals;
  // there when the set has a stem "vocals" and at least one other stem, and
  // no stem of its own named "instrumental".
  bool instrumental = false;

  int outputs() const { return count + (instrumental ? 1 : 0); }
  // names[o], or "instrumental" for o == count.
  const char *output_name(int o) const { return o < count ? names[o] : INSTRUMENTAL_NAME; }
  // The output index of name, or -1.
  int find(const char *name) const {
    for (int o = 0; o < outputs(); o++)
      if (std::strcmp(output_name(o), name) == 0) return o;
    return -1;
  }
  // Bits 1 << stem of the stems summed into the instrumental mix, in stem
  // order: every stem but vocals.
  uint32_t accompaniment() const {
    uint32_t stems = 0;
    for (int s = 0; s < count; s++)
      if (std::strcmp(names[s], VOCALS_NAME) != 0) stems |= 1u << s;
    return stems;
  }
  // The stems (bits 1 << stem) that outputs (bits 1 << output) are made of:
  // each stem output its own stem, the instrumental mix its accompaniment.
  uint32_t stems_needed(uint32_t outputs) const {
    uint32_t stems = outputs & ((1u << count) - 1);
    if (instrumental && (outputs & (1u << count))) stems |= accompaniment();
    return stems;
  }
  // Every output of the set, as bits.
  uint32_t all_outputs() const { return (1u << outputs()) - 1; }

  // Appends stem name (valid_stem_name, not yet in the layout, room left).
  // Returns false, changing nothing, otherwise.
  bool add(const char *name) {
    if (count >= MAX_SET_STEMS || !valid_stem_name(name)) return false;
    for (int s = 0; s < count; s++)
      if (std::strcmp(names[s], name) == 0) return false;
    std::memcpy(names[count++], name, std::strlen(name) + 1);
    bool vocals = false, own_instrumental = false;
    for (int s = 0; s < count; s++) {
      vocals |= std::strcmp(names[s], VOCALS_NAME) == 0;
      own_instrumental |= std::strcmp(names[s], INSTRUMENTAL_NAME) == 0;
    }
    instrumental = vocals && count >= 2 && !own_instrumental;
    return true;
  }
};

// vocals, other, bass, drums + instrumental: the umx set's and the seven
// functions' stems, whose output indices are those of Output (stems.h).
inline StemLayout classic_layout() {
  StemLayout layout;
  for (const char *name : {"vocals", "other", "bass", "drums"}) layout.add(name);
  return layout;
}
