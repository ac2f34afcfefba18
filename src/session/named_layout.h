// The outputs that a models value names (a folder, "default", a set's name,
// or several sets "a+b"), read from the folders without loading anything:
// what the files of a separation on it are named after.
#pragma once

#include "stem_layout.h"

// Returns 0 with the layout (several sets: their outputs together, as a
// handle of them makes them), or -1 with the lookup's or the folder's
// message.
int named_layout(const char *models, StemLayout *layout);
