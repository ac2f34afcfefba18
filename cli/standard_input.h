// "-" as an input file: standard input, read by the library like a file.
#pragma once

#include <string>

// The operand that names standard input.
inline constexpr char STDIN_OPERAND[] = "-";
// The name its outputs get unless --name says otherwise.
inline constexpr char STDIN_NAME[] = "stdin";

inline bool is_stdin(const std::string &file) { return file == STDIN_OPERAND; }

// Makes standard input readable as the file "/dev/stdin", with seeking (some
// formats keep their index at the end) and as often as it is opened (the
// duration is probed before the separation reads it): a regular file is
// taken as it is; anything else is read whole into memory, which then takes
// the place of standard input. Returns false with the reason in *error
// (e.g. standard input is a terminal, or a read failed).
bool prepare_standard_input(std::string *error);

// The path the library is given for an operand: "/dev/stdin" for "-".
const char *library_path(const std::string &file);
