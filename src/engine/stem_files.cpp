// Naming, normalisation and writing of the stem files.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/output_reasons.h"
#include "engine/stem_files.h"
#include "frame/frame.h"
#include "frame/stage_timing.h"
#include "frame/temporary_name.h"
#include "frame/work_shares.h"

namespace {

constexpr int FILE_NAME_SIZE = 128;

const char *file_name_of(const char *path) {
  const char *sep = last_separator(path);
  return sep ? sep + 1 : path;
}

bool written_by_someone_else(long pid) {
  if (pid <= 0 || pid == (long)getpid()) return false;
  return kill((pid_t)pid, 0) == 0 || errno != ESRCH;
}

bool is_temporary_of_outputs(const char *entry, const SeparationResult &result) {
  for (int o = 0; o < result.layout.outputs(); o++)
    if (result.written[o] && temporary_pid(entry, file_name_of(result.path[o])) >= 0) return true;
  return false;
}

bool is_before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

int output_path(char *path, const char *out_dir, const char *base, const char *suffix,
                const char *extension) {
  char name[FILE_NAME_SIZE];
  int n = std::snprintf(name, sizeof name, "%s_%s.%s", base, suffix, extension);
  if (n < 0 || n >= FILE_NAME_SIZE) {
    set_err("output file name too long: %s_%s.%s", base, suffix, extension);
    return -1;
  }
  // One byte more than a path may hold shows whether the join was cut.
  char joined[OUTPUT_PATH_SIZE + 1];
  join_path(joined, sizeof joined, out_dir, name);
  if (std::strlen(joined) >= OUTPUT_PATH_SIZE) {
    set_err("output path too long: %s", joined);
    return -1;
  }
  std::memcpy(path, joined, std::strlen(joined) + 1);
  return 0;
}

int plan_outputs(const SeparationRequest &request, const StemLayout &layout,
                 SeparationResult *result) {
  result->layout = layout;
  const uint32_t outputs = request.outputs & layout.all_outputs();
  for (int o = 0; o < MAX_SET_OUTPUTS; o++) result->written[o] = (outputs >> o) & 1u;
  // Every output path is judged before anything is made or computed.
  for (int o = 0; o < MAX_SET_OUTPUTS; o++) {
    result->path[o][0] = '\0';
    if (result->written[o] && !request.memory &&
        output_path(result->path[o], request.out_dir, request.base, layout.output_name(o),
                    audio_format_extension(request.format)) != 0)
      return -1;
  }
  return 0;
}

void remove_stale_temporaries(const char *out_dir, const SeparationResult &result,
                              const timespec &run_start) {
  DIR *dir = opendir(out_dir);
  if (!dir) return;
  while (dirent *entry = readdir(dir)) {
    const long pid = temporary_pid(entry->d_name);
    if (pid < 0 || written_by_someone_else(pid)) continue;
    // With this process's id, only this call's own outputs were left by an
    // earlier call: another output may be another session's, writing now.
    if (pid == (long)getpid() && !is_temporary_of_outputs(entry->d_name, result)) continue;
    char stale[OUTPUT_PATH_SIZE + 300];
    join_path(stale, sizeof stale, out_dir, entry->d_name);
    // A file changed since the run began is not a leftover, whatever its
    // name says; nor is anything but a plain file.
    struct stat st {};
    if (lstat(stale, &st) != 0 || !S_ISREG(st.st_mode) || !is_before(st.st_mtim, run_start))
      continue;
    (void)unlink(stale);
  }
  closedir(dir);
}

int output_sources(const StemLayout &layout, int output, const int *wanted, int n_wanted,
                   int source[MAX_SET_STEMS]) {
  int slot_of[MAX_SET_STEMS];
  std::fill(slot_of, slot_of + MAX_SET_STEMS, -1);
  for (int i = 0; i < n_wanted; i++) slot_of[wanted[i]] = i;
  if (output != layout.count) {
    source[0] = slot_of[output];
    return 1;
  }
  // The instrumental mix, its stems added in their order.
  const uint32_t mix = layout.accompaniment();
  int sources = 0;
  for (int s = 0; s < layout.count; s++)
    if (mix & (1u << s)) source[sources++] = slot_of[s];
  return sources;
}

void write_each_from_own_source(StemFiles *files) {
  for (int k = 0; k < files->count; k++) {
    files->sources[k] = 1;
    files->source[k][0] = k;
  }
}

int open_stem_files(StemFiles *files, const SeparationRequest &request,
                    const SeparationResult &result, const int wanted[MAX_SET_STEMS], int n_wanted,
                    WriteScratch *scratch) {
  *files = StemFiles{};
  files->request = &request;
  files->scratch = scratch;
  files->memory = request.memory;
  if (files->memory) *files->memory = MemoryStems{};
  const StemLayout &layout = result.layout;
  for (int o = 0; o < layout.outputs(); o++) {
    if (!result.written[o]) continue;
    int k = files->count;
    files->id[k] = o;
    files->sources[k] = output_sources(layout, o, wanted, n_wanted, files->source[k]);
    files->path[k] = result.path[o];
    if (files->memory) {
      files->count++;
      continue;
    }
    char name[OUTPUT_PATH_SIZE];
    std::snprintf(name, sizeof name, TEMPORARY_NAME_FORMAT, file_name_of(files->path[k]),
                  (long)getpid());
    join_path(files->temp[k], sizeof files->temp[k], request.out_dir, name);
    // Counted before it is opened: a writer that fails may leave its file.
    files->count++;
    if (audio_out_open(&files->out[k], files->temp[k], request.format, files->path[k]) != 0) {
      explain_write_failure(reported_name(request, o, files->path[k]),
                            files->out[k].error);
      abandon_stem_files(files);
      return -1;
    }
  }
  return 0;
}

void normalise_sum(const float *const *acc, int n_acc, const float *wsum, int64_t count,
                   float *out) {
  for (int64_t n = 0; n < count; n++) {
    float w = wsum[n];
    for (int ch = 0; ch < 2; ch++) {
      float v = 0.0f;
      if (w > WSUM_FLOOR) {
        // Each source is divided before it is added, so the instrumental mix
        // equals the sum of the stems as they were written.
        v = acc[0][2 * n + ch] / w;
        for (int s = 1; s < n_acc; s++) v += acc[s][2 * n + ch] / w;
      }
      out[2 * n + ch] = v;
    }
  }
}

namespace {

// Rewords the writer's message of file k, which failed.
void explain(const StemFiles *files, int k) {
  const SeparationRequest &request = *files->request;
  explain_write_failure(reported_name(request, files->id[k], files->path[k]),
                        files->out[k].error);
}

// Room in every memory output for `frames` frames in all.
int reserve_memory(StemFiles *files, int64_t frames) {
  MemoryStems *memory = files->memory;
  if (frames <= memory->capacity) return 0;
  const int64_t capacity = std::max<int64_t>(frames, 2 * memory->capacity);
  for (int k = 0; k < files->count; k++) {
    float *&data = memory->data[files->id[k]];
    void *grown = std::realloc(data, (size_t)capacity * 2 * sizeof(float));
    if (!grown) {
      set_err("oom (stems)");
      return -1;
    }
    data = static_cast<float *>(grown);
  }
  memory->capacity = capacity;
  return 0;
}

// Stems in memory hold what a float file would.
void append_to_memory(float *dst, const float *block, int n) {
  for (int i = 0; i < 2 * n; i++) dst[i] = float_sample(block[i]);
}

}  // namespace

namespace {

// Where one share of the writing stopped: the first block (its first
// sample) and output that failed, and the message the writer gave.
struct ShareFailure {
  int64_t at = -1;  // -1: none failed
  int k = 0;
  char message[ERR_SIZE] = "";
};

// Deals the outputs out between `shares` threads, the heaviest first to the
// least loaded, an output weighing one per source it sums and one for its
// writing: the instrumental mix (three sources of four stems) against two
// stems.
void deal_outputs(const StemFiles *files, int shares, int share_of[MAX_SET_OUTPUTS]) {
  int order[MAX_SET_OUTPUTS];
  for (int k = 0; k < files->count; k++) order[k] = k;
  std::stable_sort(order, order + files->count,
                   [&](int a, int b) { return files->sources[a] > files->sources[b]; });
  int load[MAX_SHARES] = {};
  for (int i = 0; i < files->count; i++) {
    const int k = order[i];
    const int share = (int)(std::min_element(load, load + shares) - load);
    share_of[k] = share;
    load[share] += files->sources[k] + 1;
  }
}

}  // namespace

int write_stem_files(StemFiles *files, const float *const *acc, int64_t count, int threads,
                     const WeightSums &weights) {
  OM_STAGE_START(t_write);
  MemoryStems *memory = files->memory;
  if (memory && reserve_memory(files, memory->frames + count) != 0) return -1;
  const int shares = std::clamp(std::min(threads, files->count), 1, MAX_SHARES);
  int share_of[MAX_SET_OUTPUTS] = {};
  deal_outputs(files, shares, share_of);
  ShareFailure failures[MAX_SHARES];
  run_shares(shares, [&](int share) {
    // The writer reports through set_err, whose buffer is the calling
    // thread's: each share keeps its own.
    ErrorTarget target(failures[share].message);
    WriteScratch &scratch = files->scratch[share];
    for (int64_t off = 0; off < count; off += WRITE_BLOCK) {
      const int n = (int)std::min<int64_t>(count - off, WRITE_BLOCK);
      weights(off, n, scratch.wsum);
      for (int k = 0; k < files->count; k++) {
        if (share_of[k] != share) continue;
        const float *src[MAX_SET_STEMS] = {};
        for (int s = 0; s < files->sources[k]; s++) src[s] = acc[files->source[k][s]] + 2 * off;
        normalise_sum(src, files->sources[k], scratch.wsum, n, scratch.block);
        if (memory)
          append_to_memory(memory->data[files->id[k]] + 2 * (memory->frames + off),
                           scratch.block, n);
        else if (audio_out_write(&files->out[k], scratch.block, n) != 0) {
          failures[share].at = off;
          failures[share].k = k;
          return;
        }
      }
    }
  });
  const ShareFailure *first = nullptr;
  for (const ShareFailure &failure : failures)
    if (failure.at >= 0 && (!first || failure.at < first->at ||
                            (failure.at == first->at && failure.k < first->k)))
      first = &failure;
  if (first) {
    set_err("%s", first->message);
    explain(files, first->k);
    return -1;
  }
  if (memory) memory->frames += count;
  OM_STAGE_STOP(STAGE_WRITE, t_write);
  return 0;
}

namespace {

// Gives every output still under its temporary its final name, in order.
// Returns 0, or -1 with the message at the first that cannot have it.
int move_into_place(StemFiles *files) {
  // count never exceeds MAX_SET_OUTPUTS; the bound says so to an optimising
  // compiler, which otherwise warns of writes past temp.
  for (int k = 0; k < std::min(files->count, MAX_SET_OUTPUTS); k++) {
    if (!files->temp[k][0]) continue;
    if (std::rename(files->temp[k], files->path[k]) != 0) {
      const int error = errno;
      if (err_reasons_wanted())
        set_err("cannot write %s: %s", files->path[k], std::strerror(error));
      else
        set_err("cannot move %s into place", files->path[k]);
      return -1;
    }
    files->temp[k][0] = '\0';
  }
  return 0;
}

}  // namespace

void note_clipped_samples(const StemFiles &files, SeparationResult *result) {
  if (files.memory) return;
  for (int k = 0; k < std::min(files.count, MAX_SET_OUTPUTS); k++)
    result->clipped[files.id[k]] = files.out[k].clipped;
}

int finish_stem_files(StemFiles *files) {
  if (files->memory) {
    // The doubling's spare room goes back.
    MemoryStems *memory = files->memory;
    for (float *&data : memory->data)
      if (data && memory->frames > 0)
        if (void *fitted = std::realloc(data, (size_t)memory->frames * 2 * sizeof(float)))
          data = static_cast<float *>(fitted);
    memory->capacity = memory->frames;
    engine_point("rename");
    return 0;
  }
  const SeparationRequest &request = *files->request;
  // The end of each file leaves the writer's buffer only now; a disk that
  // is full by then fails the file like a failed block.
  for (int k = 0; k < files->count; k++)
    if (audio_out_finish(&files->out[k]) != 0) {
      explain(files, k);
      abandon_stem_files(files);
      return -1;
    }
  engine_point("rename");
  // The moved output first: it is the one move that can fail for reasons of
  // the host's choosing (out_path a directory, say), and it is tried while
  // no stem has its final name yet.
  for (int k = 0; k < files->count; k++) {
    if (files->id[k] != request.moved_output) continue;
    if (std::rename(files->temp[k], request.moved_to) != 0) {
      const int error = errno;
      // Only where the kept part was to go was wrong, and every stem is
      // complete: they all keep their names in out_dir, the moved output
      // too, rather than the whole separation being thrown away. One that
      // cannot have its name goes, with those after it.
      (void)move_into_place(files);
      report_rename_failure(files->path[k], request.moved_to, error);
      abandon_stem_files(files);
      return -1;
    }
    files->temp[k][0] = '\0';
  }
  if (move_into_place(files) != 0) {
    abandon_stem_files(files);
    return -1;
  }
  return 0;
}

void memory_stems_free(MemoryStems *memory) {
  for (float *&data : memory->data) {
    std::free(data);
    data = nullptr;
  }
  memory->frames = memory->capacity = 0;
}

void abandon_stem_files(StemFiles *files) {
  if (files->memory) {
    memory_stems_free(files->memory);
    return;
  }
  for (int k = 0; k < std::min(files->count, MAX_SET_OUTPUTS); k++) {
    audio_out_close(&files->out[k]);
    if (files->temp[k][0]) (void)unlink(files->temp[k]);
    files->temp[k][0] = '\0';
  }
}
