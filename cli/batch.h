// The files of one 'ombrelt separate', run on one or more sessions.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "standard_input.h"

struct Batch {
  std::vector<std::string> files;
  std::string out_dir;
  // The outputs by name, as ombrelt_session_set_stems takes them; "": every
  // output of the set.
  std::string stems;
  ombrelt_format format = OMBRELT_FORMAT_WAV16;
  bool sum_to_mix = false;
  bool wiener = false;
  int overlap = 0;  // 0: the family's default
  bool json = false;
  std::string stdin_name = STDIN_NAME;  // the <name> of the stems of "-"
  // Why out_dir could not be made, when it could not: each file fails with it.
  std::string out_dir_error;
};

// Separates the files, each session on a thread of its own taking the next
// file from one queue, and prints a line per file as it ends. Ctrl-C
// cancels the files running and starts no other. Returns the exit status.
int run_batch(const Batch &batch, const SessionSet &sessions);
