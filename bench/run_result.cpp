#include "run_result.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *PREFIX = "result ";
constexpr const char *FAILED = "failed ";

// Finds "key=" as a whole token of line; the value's start, or null.
const char *value_of(const char *line, const char *key) {
  size_t len = std::strlen(key);
  for (const char *p = line; (p = std::strstr(p, key)) != nullptr; p += len) {
    bool starts_token = p == line || p[-1] == ' ';
    if (starts_token && p[len] == '=') return p + len + 1;
  }
  return nullptr;
}

// Looks up "key=" in line and reads the number after it.
bool number_after(const char *line, const char *key, double *value) {
  const char *v = value_of(line, key);
  if (!v) return false;
  char *end = nullptr;
  *value = std::strtod(v, &end);
  return end != v;
}

// Looks up "key=" in line and copies the word after it (up to a space or
// the line's end); false when missing, empty or longer than size - 1.
bool word_after(const char *line, const char *key, char *word, size_t size) {
  const char *v = value_of(line, key);
  if (!v) return false;
  size_t len = std::strcspn(v, " \r\n");
  if (len == 0 || len >= size) return false;
  std::memcpy(word, v, len);
  word[len] = '\0';
  return true;
}

void print_body(FILE *out, const RunResult &r) {
  std::fprintf(out,
               "audio_s=%.6f samples=%ld chunks=%d model_chunks=%ld family=%s load1=%.2f "
               "init_s=%.6f total_s=%.6f cpu_s=%.6f",
               r.audio_s, r.samples, r.chunks, r.model_chunks, r.family[0] ? r.family : "?",
               r.load1, r.init_s, r.total_s, r.cpu_s);
  for (int s = 0; s < STAGE_COUNT; s++) std::fprintf(out, " %s=%.6f", STAGE_NAMES[s], r.stage_s[s]);
  std::fprintf(out, " rss_init_kb=%ld rss_after_kb=%ld hwm_kb=%ld hwm_sep_kb=%ld\n",
               r.rss_init_kb, r.rss_after_kb, r.hwm_kb, r.hwm_sep_kb);
}

}  // namespace

void print_result(FILE *out, const RunResult &r) {
  std::fputs(PREFIX, out);
  print_body(out, r);
  std::fflush(out);
}

bool parse_result(const char *line, RunResult *r) {
  if (std::strncmp(line, PREFIX, std::strlen(PREFIX)) != 0) return false;
  constexpr int N_KEYS = 12;
  double v[N_KEYS];
  const char *keys[N_KEYS] = {"audio_s", "samples",     "chunks",     "init_s",
                              "total_s", "cpu_s",       "hwm_kb",     "hwm_sep_kb",
                              "rss_init_kb", "rss_after_kb", "model_chunks", "load1"};
  for (int i = 0; i < N_KEYS; i++)
    if (!number_after(line, keys[i], &v[i])) return false;
  if (!word_after(line, "family", r->family, sizeof r->family)) return false;
  // Results of two builds are read by one program: a stage that the other
  // build's library does not have counts as unmarked.
  for (int s = 0; s < STAGE_COUNT; s++)
    if (!number_after(line, STAGE_NAMES[s], &r->stage_s[s])) r->stage_s[s] = 0.0;
  r->audio_s = v[0];
  r->samples = (long)v[1];
  r->chunks = (int)v[2];
  r->init_s = v[3];
  r->total_s = v[4];
  r->cpu_s = v[5];
  r->hwm_kb = (long)v[6];
  r->hwm_sep_kb = (long)v[7];
  r->rss_init_kb = (long)v[8];
  r->rss_after_kb = (long)v[9];
  r->model_chunks = (long)v[10];
  r->load1 = v[11];
  return true;
}

void print_tagged(FILE *out, const RunTags &tags, const RunResult *r) {
  std::fprintf(out, "%sbuild=%s set=%s input=%s", r ? PREFIX : FAILED, tags.build, tags.set,
               tags.input);
  if (r) {
    std::fputc(' ', out);
    print_body(out, *r);
  } else {
    std::fputc('\n', out);
  }
  std::fflush(out);
}

bool parse_tagged(const char *line, RunTags *tags, bool *ok, RunResult *r) {
  const bool failed = std::strncmp(line, FAILED, std::strlen(FAILED)) == 0;
  if (!failed && std::strncmp(line, PREFIX, std::strlen(PREFIX)) != 0) return false;
  if (!word_after(line, "build", tags->build, sizeof tags->build) ||
      !word_after(line, "set", tags->set, sizeof tags->set) ||
      !word_after(line, "input", tags->input, sizeof tags->input))
    return false;
  *ok = !failed;
  return failed || parse_result(line, r);
}
