// Result texts are JSON, and JSON carries UTF-8 only; file names are bytes.
#pragma once

struct yyjson_mut_doc;

// Replaces, in every string of doc, each byte that does not begin a valid
// UTF-8 sequence (see utf8.h) with U+FFFD, so that a file name that is not UTF-8 still gives
// a result text; such a path member then differs from the name on disk.
// Valid strings are left as they are. Keys are the library's own, ASCII.
void replace_invalid_utf8(yyjson_mut_doc *doc);
