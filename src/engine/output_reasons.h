// Why an output could not be written, as a session's calls say it: the
// folder or file the caller named, and the system's reason ("cannot write
// out/song_vocals.wav: No space left on device"). The seven functions of
// ombrelt.h keep their fixed messages ("cannot open %s for writing", "wav
// write failed"), so all of this applies only where reasons are wanted, in
// a session's calls (err_reasons_wanted).
#pragma once

#include "engine/engine.h"

// Makes request.out_dir when it is missing (one level) and sets *made when
// this call made it. With reasons wanted, also makes sure files can be
// made in it, and returns -1 with "cannot make folder <out_dir>: <reason>"
// or "cannot write into <out_dir>: <reason>" ("Not a directory" for a file
// there) when they cannot; when out_dir is the folder of the moved output's
// path, the latter names that path instead: "cannot write <path>: <reason>".
// Without, it returns 0 and the writer reports such a folder when it opens
// a file, as ombrelt_separate and ombrelt_mute always did.
int prepare_out_dir(const SeparationRequest &request, bool *made);

// The name a failure of Output `output`, whose file is `path` in out_dir,
// is reported under: with reasons wanted, the moved output is the path
// the caller gave for it.
const char *reported_name(const SeparationRequest &request, int output, const char *path);

// After the writer of the file reported as `name` failed with `error` (an
// AudioOut::error): with reasons wanted and a known error, the writer's
// message becomes "cannot write <name>: <reason>". Anything else keeps it.
void explain_write_failure(const char *name, int error);

// After rename(from, to) failed with errno `error`: "cannot rename <from>
// -> <to>", followed by ": <reason>" with reasons wanted.
void report_rename_failure(const char *from, const char *to, int error);
