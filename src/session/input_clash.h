// The one thing a separation must never write over: the file it reads.
#pragma once

#include "engine/engine.h"

// Checks every file the request (its outputs over `layout`, the stems of
// the family that will run) would write, before anything is written:
// each output under its name in out_dir, the moved output at its own path
// as well, and the hidden temporaries beside them. Returns 0, or -1 with the message
// "output <path> would overwrite the input <input_path>"; also -1 with the
// engine's message for an output name that does not fit.
int check_input_clash(const char *input_path, const SeparationRequest &request,
                      const StemLayout &layout);
