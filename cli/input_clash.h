// Whether a command would write over one of its own inputs: judged for the
// whole command before anything is separated, since the first file's stems
// could replace a later file before it is read.
#pragma once

#include <string>
#include <vector>

// A file that one separation of the command writes: its path, and the path
// in the output directory that it is named after there, where its hidden
// temporaries are written first (the same path but for mute's OUT, which
// the library also leaves under that name when it cannot move it to OUT).
struct PlannedFile {
  std::string path;
  std::string named;
};

// The files the library writes for outputs (OMBRELT_OUTPUT_* bits) into
// dir as <base>_<output><extension>; the output `moved` (a bit, or 0) goes
// to moved_to instead.
std::vector<PlannedFile> planned_files(const std::string &dir, const std::string &base,
                                       unsigned outputs, const char *extension,
                                       unsigned moved = 0, const std::string &moved_to = "");

// "" when no planned file is one of inputs; else the message naming the
// first that is, "output <path> would overwrite the input <input>", as the
// library words it.
std::string input_clash(const std::vector<PlannedFile> &files,
                        const std::vector<std::string> &inputs);
