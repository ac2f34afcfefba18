// The stem file formats, by their names on the command line and the
// extensions of their files, as the library lists them
// (ombrelt_session_formats).
#pragma once

#include <string>
#include <vector>

#include "ombrelt_session.h"

struct FileFormat {
  std::vector<std::string> names;  // as --format takes it; the first is shown
  ombrelt_format format;
  std::string extension;  // of the files the library writes in it
};

// Every format, in the library's order: the first of each extension is the
// one an OUT name of that extension gets without --format.
const std::vector<FileFormat> &file_formats();
// The format of a --format value, or nullptr.
const FileFormat *format_named(const std::string &name);
// The format a file name's extension stands for (case aside), or nullptr.
const FileFormat *format_of_extension(const std::string &path);
// "wav16, wav24, wav32f, flac or flac24", for messages.
std::string format_names();
// ".wav or .flac", for messages.
std::string format_extensions();
