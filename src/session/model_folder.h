// Which stem models a session's folder holds.
#pragma once

#include "frame/frame.h"
#include "stems.h"

// Sets present[s] for each stem whose model file is in dir. Returns 0 when
// at least one is, else -1 with "model folder <dir> does not exist", "... is
// not a folder" or "... holds no stem model (<the four names>)".
int find_stem_models(const char *dir, bool present[N_STEMS]);
