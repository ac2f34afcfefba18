// The command's outputs against its inputs, by the library's own rule.
#include "input_clash.h"

#include "frame/same_file.h"
#include "ombrelt_session.h"
#include "stems.h"

std::vector<PlannedFile> planned_files(const std::string &dir, const std::string &base,
                                       unsigned outputs, const char *extension, unsigned moved,
                                       const std::string &moved_to) {
  // The library joins without a second separator, and takes "" as ".".
  std::string prefix = dir.empty() ? "./" : dir;
  if (prefix.back() != '/') prefix += '/';
  std::vector<PlannedFile> files;
  for (int o = 0; o < N_OUTPUTS; o++) {
    if (!(outputs & 1u << o)) continue;
    std::string named = prefix + base + "_" + OUTPUT_NAMES[o] + extension;
    files.push_back({moved == 1u << o ? moved_to : named, named});
  }
  return files;
}

std::string input_clash(const std::vector<PlannedFile> &files,
                        const std::vector<std::string> &inputs) {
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
