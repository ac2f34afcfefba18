// The stem vocabulary of the library and of the ombrelt command: the four
// stems in their fixed order, the instrumental mix after them, and what each
// is called in a stem list, in a result and in a file name. Plain constants
// only: a host may include it without linking the library.
#pragma once

// The separated stems; index i names the same stem in every table.
enum Stem { STEM_VOCALS, STEM_OTHER, STEM_BASS, STEM_DRUMS, N_STEMS };

// The files of a separation, in the order in which they are written and
// reported: the four stems, then their accompaniment other + bass + drums.
enum Output { OUT_VOCALS, OUT_OTHER, OUT_BASS, OUT_DRUMS, OUT_INSTRUMENTAL, N_OUTPUTS };

// The name of each output: in stem lists, as a result member, and as the
// suffix of its file <base>_<name>.wav.
inline constexpr const char *OUTPUT_NAMES[N_OUTPUTS] = {"vocals", "other", "bass", "drums",
                                                        "instrumental"};
// The stems whose sum is the instrumental mix, in the order of the sum.
inline constexpr Stem ACCOMPANIMENT[3] = {STEM_OTHER, STEM_BASS, STEM_DRUMS};

// The stems that outputs (bits 1 << Output) are made of, as bits 1 << Stem:
// each stem output its own stem, the instrumental mix the accompaniment.
constexpr unsigned stems_needed(unsigned outputs) {
  unsigned stems = outputs & ((1u << N_STEMS) - 1);
  if (outputs & (1u << OUT_INSTRUMENTAL))
    for (Stem s : ACCOMPANIMENT) stems |= 1u << s;
  return stems;
}
