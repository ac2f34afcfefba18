// The JSON answers of `ombrelt serve`'s API.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "served_sets.h"
#include "song_queue.h"

// {"sets":[{"name","label","family","stems","outputs","licence","word"},...],
//  "chosen":..., "max_upload":..., "jobs":...}
std::string sets_json(const std::vector<ServedSet> &sets, const std::string &chosen,
                      uint64_t max_upload, int jobs);
// A song: {"id","name","set","stems","state","queue_position","fraction",
// "progress_text","duration_s","elapsed_s","error","warnings","outputs",
// "original_url","all_url"}.
std::string song_json(const SongStatus &song);
// {"songs":[song,...]}
std::string songs_json(const std::vector<SongStatus> &songs);
// {"error":"<message>"}
std::string error_json(const std::string &message);
// The name of a stem's file, as the library named it and downloads name it
// ("<base>_<output>.wav").
std::string stem_file_name(const SongOutput &output);
