// Splitting a models text into its sets and weights.
#include "session/ensemble_spec.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <new>

#include "frame/frame.h"

namespace {

// True only for an existing directory; a regular file or a failed stat counts as no folder.
bool is_folder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The weight in text: a plain decimal number (no sign, no spaces, read the
// same whatever the locale), positive and finite.
bool read_weight(const std::string &text, double *weight) {
  // The first-character test refuses a sign, a space, "inf" and "nan" before from_chars runs, and
  // from_chars ignores the locale. "0" fails the positivity test, and "1e400" fails with an
  // out-of-range error.
  if (text.empty() || !(std::isdigit((unsigned char)text[0]) || text[0] == '.')) return false;
  const char *end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *weight);
  return error == std::errc() && stop == end && std::isfinite(*weight) && *weight > 0.0;
}

// One '+'-separated part of models.
int read_part(const std::string &part, const char *models, EnsemblePart *out) {
  out->set = part;
  out->weight = 1.0;
  // The last colon splits the part, so "a:b:2" names set "a:b" with weight 2. A part such as ":2"
  // skips the weight and then fails as an empty name.
  const size_t colon = part.rfind(':');
  if (colon != std::string::npos && !is_folder(part)) {
    out->set = part.substr(0, colon);
    if (!out->set.empty() && !read_weight(part.substr(colon + 1), &out->weight)) {
      set_err("bad weight '%s' of set '%s' in '%s': a weight is a positive number",
              part.c_str() + colon + 1, out->set.c_str(), models);
      return -1;
    }
  }
  if (out->set.empty()) {
    set_err("empty set name in '%s'", models);
    return -1;
  }
  return 0;
}

int split(const std::string &models, std::vector<EnsemblePart> *parts) {
  parts->clear();
  if (is_folder(models)) {
    parts->push_back(EnsemblePart{models, 1.0});
    return 0;
  }
  size_t from = 0;
  for (;;) {
    const size_t plus = models.find('+', from);
    // With npos, substr takes the rest of the text. "a++b" yields an empty middle part, and a
    // trailing '+' an empty last one, and read_part refuses both.
    const std::string part = models.substr(from, plus == std::string::npos ? plus : plus - from);
    EnsemblePart read;
    if (read_part(part, models.c_str(), &read) != 0) return -1;
    parts->push_back(read);
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  // The count is checked only after every part is read, so a bad part is reported first.
  if ((int)parts->size() > MAX_ENSEMBLE_SETS) {
    set_err("'%s' combines %d sets; at most %d can be combined", models.c_str(),
            (int)parts->size(), MAX_ENSEMBLE_SETS);
    return -1;
  }
  return 0;
}

}  // namespace

int parse_ensemble_spec(const char *models, std::vector<EnsemblePart> *parts) {
  try {
    // A null models is read as "", which stat does not find and which then fails as an empty set
    // name.
    return split(models ? models : "", parts);
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return -1;
  }
}
