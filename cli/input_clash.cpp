// The command's outputs against its inputs, by the library's own names.
#include "input_clash.h"

#include "cli.h"
#include "frame/same_file.h"
#include "standard_input.h"

bool plan_separation(const std::string &file, const std::string &models_dir,
                     const std::string &stems, const ombrelt_separate_options &options,
                     PlannedSeparation &out, std::string *error) {
  // Only the input's path is set; the library plans the outputs from the models directory without
  // a session.
  ombrelt_input input{};
  input.path = library_path(file);
  char *json = nullptr;
  char message[1024] = "";
  if (ombrelt_session_output_paths(models_dir.c_str(), stems.c_str(), &input, &options, &json,
                                   message, sizeof message) != OMBRELT_SESSION_OK) {
    *error = message;
    return false;
  }
  LibraryJson answer(json);
  ombrelt_session_free_text(json);
  out.base_name = json_text(answer.root(), "base_name");
  // The list is cleared first, so a reused PlannedSeparation keeps nothing from an earlier file,
  // and an answer without a "files" array leaves it empty.
  out.files.clear();
  std::size_t i, n;
  yyjson_val *file_entry;
  yyjson_val *files = json_member(answer.root(), "files");
  if (yyjson_is_arr(files))
    yyjson_arr_foreach(files, i, n, file_entry)
        out.files.push_back({json_text(file_entry, "output"), json_text(file_entry, "path"),
                             json_text(file_entry, "named")});
  return true;
}

std::string input_clash(const std::vector<PlannedFile> &files,
                        const std::vector<std::string> &inputs) {
  // For each planned file, its final path is checked first, then its name in the output directory,
  // then that name's temporaries, which is_temporary_of names in clashing; the first planned file
  // and input that match decide the message.
  for (const PlannedFile &file : files)
    for (const std::string &input : inputs) {
      std::string clashing;
      if (same_file(file.path.c_str(), input.c_str()))
        clashing = file.path;
      else if (same_file(file.named.c_str(), input.c_str()))
        clashing = file.named;
      else if (!is_temporary_of(file.named.c_str(), input.c_str(), &clashing))
        continue;
      return "output " + clashing + " would overwrite the input " + input;
    }
  return "";
}
