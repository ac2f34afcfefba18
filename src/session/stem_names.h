// A session's outputs by name: the list of ombrelt_session_set_stems, and
// the OMBRELT_OUTPUT_* bits as a shorthand for the classic names, both
// turned into outputs (bits 1 << o) of the set's stems().
#pragma once

#include <cstdint>

#include "stem_layout.h"

// The outputs a comma-separated list names ("vocals, guitar", "all" for
// every output). Returns 0, or -1 with "unknown stem 'x'; the set has
// <its outputs>".
int outputs_named(const StemLayout &layout, const char *list, uint32_t *outputs);

// The outputs that OMBRELT_OUTPUT_* bits name: bit k the output named as
// classic Output k. Returns 0, or -1 with "the set has no stem '<name>'"
// for the first that the set lacks.
int outputs_of_bits(const StemLayout &layout, unsigned bits, uint32_t *outputs);

// The classic Output named as output o of layout, or -1: where that output
// goes in ombrelt_stems.
int classic_output(const StemLayout &layout, int o);
