// What every family's manifest.json holds alike, read and checked one way:
// the header that names the family, its version and rate, whole numbers,
// the stem of each output slot, and names of files in the set's folder.
// Each function that fails reports "model folder <dir>: manifest.json:
// <what is wrong>" and returns -1.
#pragma once

#include <cstdint>
#include <string>

#include "stem_layout.h"

struct yyjson_val;

// Reports "model folder <dir>: manifest.json: <what>" and returns -1.
int manifest_fail(const char *dir, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A whole-number member of root (INT64_MAX for one beyond it).
int manifest_integer(const char *dir, yyjson_val *root, const char *key, int64_t *out);

// "family" is `family`, "version" 1 and "samplerate" the library's rate.
int manifest_header(const char *dir, yyjson_val *root, const char *family);

// "sources": the stem of each output slot of the networks, in that order:
// 1 to MAX_SET_STEMS names, each valid_stem_name and named once.
int manifest_sources(const char *dir, yyjson_val *root, StemLayout *sources);

// "sources" as manifest_sources reads them, and only the four classic
// stems once each, in any order: for a family whose networks give those.
int manifest_classic_sources(const char *dir, yyjson_val *root, StemLayout *sources);

// A name of a file inside the folder, not a path elsewhere.
bool plain_file_name(const char *name);

// dir/name.
std::string folder_file(const char *dir, const char *name);
