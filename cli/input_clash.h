// Whether a command would write over one of its own inputs: judged for the
// whole command before anything is separated, since the first file's stems
// could replace a later file before it is read.
#pragma once

#include <string>
#include <vector>

#include "ombrelt_session.h"

// A file that one separation of the command writes, as the library names
// it (ombrelt_session_output_paths): where it ends up, and its name in the
// output directory, where its hidden temporaries are written first (the
// same path but for mute's OUT, which the library also leaves under that
// name when it cannot move it to OUT).
struct PlannedFile {
  std::string output;  // the library's name of the output
  std::string path;
  std::string named;
};

// What one separation of `file` (an operand) with options would write, and
// the name its stems are given (base_name, or the file's own), on the set in
// models_dir ("": the classic outputs) with the outputs named in `stems` (as
// ombrelt_session_set_stems takes them; "": options.outputs). Returns false
// with the library's message in *error when it would refuse the options.
struct PlannedSeparation {
  std::string base_name;
  std::vector<PlannedFile> files;
};
bool plan_separation(const std::string &file, const std::string &models_dir,
                     const std::string &stems, const ombrelt_separate_options &options,
                     PlannedSeparation &out, std::string *error);

// "" when no planned file is one of inputs; else the message naming the
// first that is, "output <path> would overwrite the input <input>", as the
// library words it.
std::string input_clash(const std::vector<PlannedFile> &files,
                        const std::vector<std::string> &inputs);
