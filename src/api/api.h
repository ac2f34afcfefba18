// Shared pieces of the exported operations separate and mute.
#pragma once

#include "engine/engine.h"
#include "stems.h"  // the seven functions separate into the classic outputs

struct yyjson_mut_doc;

// Turns the stem list of ombrelt_separate into the outputs to write (bits
// 1 << Output): every stem named, "instrumental" naming other, bass and
// drums, and the instrumental mix whenever those three are all named. NULL
// or "" asks for every stem. Returns 0, or -1 with the message in g_err when
// the list is not a JSON array or names no known stem.
int parse_stem_request(const char *stems_json, unsigned *outputs);

// Checks the ready flag and the out-parameter that every separating
// operation needs. Returns 0, or -1 with the message in g_err.
int check_ready(const char **json_out);

// Decodes in_path and separates it as the request says. Returns 0, or -1
// with the message in g_err.
int separate_file(const char *in_path, const SeparationRequest &request, SeparationResult *result);

// A result document whose root object holds the path of every output
// written, under its name in result.layout and in the layout's order
// (except `skipped`, an output index or -1), then "duration_s", "chunks"
// and "elapsed_s". Null when memory runs out; finish_json then reports it.
yyjson_mut_doc *separation_json(const SeparationResult &result, int skipped);
