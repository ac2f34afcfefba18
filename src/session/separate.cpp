// A session's separations: into files, or into memory.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <yyjson.h>

#include "api/api.h"
#include "audio/audio.h"
#include "engine/nonfinite.h"
#include "engine/stem_files.h"
#include "session/input_clash.h"
#include "session/file_request.h"
#include "session/input_source.h"
#include "session/models_handle.h"
#include "session/session.h"
#include "session/stem_names.h"
#include "stems.h"

static_assert(OMBRELT_OUTPUT_COUNT == N_OUTPUTS);
static_assert(OMBRELT_OUTPUT_INSTRUMENTAL == 1u << OUT_INSTRUMENTAL);
static_assert(OMBRELT_OUTPUT_ALL == (1u << N_OUTPUTS) - 1);

namespace {

// The switches of ombrelt_separate_options, by the names the families
// declare them under and the result text reports them by; a refinement
// after what it refines.
constexpr const char *SUM_TO_MIX = "sum_to_mix";
constexpr const char *WIENER = "wiener";

// What every separation does first: its messages go to the session, a
// cancel from before it is forgotten, and NULL options are the defaults.
struct SeparationStart {
  SeparationStart(ombrelt_session *session, const ombrelt_separate_options *given)
      : call(session), options(given ? *given : defaults) {
    session->cancel.store(false, std::memory_order_relaxed);
  }
  SessionCall call;
  static constexpr ombrelt_separate_options defaults{};
  const ombrelt_separate_options &options;
};

int fail(const char *message) {
  set_err("%s", message);
  return OMBRELT_SESSION_ERROR;
}

// What every separation checks first. Returns OMBRELT_SESSION_OK or the
// failure, with its message.
int check_call(const ombrelt_session *session, const ombrelt_input *input,
               const ombrelt_separate_options &options, Call &call) {
  if (!session_family(session)) return fail("session has no models");
  if (!input) return fail("input is null");
  if ((input->path != nullptr) == (input->samples != nullptr))
    return fail("set exactly one of input path and samples");
  if (input->path && !*input->path) return fail("empty input path");
  if (int rc = check_outputs(*session_layout(session), session->named_outputs, options, call))
    return rc;
  if (options.sum_to_mix) call.request.options.ask(SUM_TO_MIX);
  if (options.wiener) call.request.options.ask(WIENER);
  call.request.options.overlap = session->overlap;
  return OMBRELT_SESSION_OK;
}

// The sentences of a separation's "warnings" array.
struct Warnings {
  char input[256] = "";  // about an input that decoded only in part
};

int run(ombrelt_session *session, const ombrelt_input &input,
        const ombrelt_separate_options &options, const SeparationRequest &request,
        SeparationResult *result, Warnings &warnings) {
  InputSource in;
  if (in.open(input) != 0) return OMBRELT_SESSION_ERROR;
  EngineContext context = models_context(session->models);
  context.progress = options.progress;
  context.progress_user = options.progress_user_data;
  context.cancel = &session->cancel;
  int rc = separate_stream(context, in.source(), request, result);
  if (rc == SEPARATION_CANCELLED) return OMBRELT_SESSION_CANCELLED;
  if (rc != 0) return OMBRELT_SESSION_ERROR;
  in.ended_early(warnings.input, sizeof warnings.input);
  return OMBRELT_SESSION_OK;
}

void add_mode(yyjson_mut_doc *doc, const SeparationRequest &request) {
  yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
  if (!root) return;
  const bool wiener = request.options.has(WIENER);
  yyjson_mut_obj_add_bool(doc, root, SUM_TO_MIX, request.options.has(SUM_TO_MIX) || wiener);
  yyjson_mut_obj_add_bool(doc, root, WIENER, wiener);
}

// A warning about one output begins with its name and ": ", which is what
// tells it from one about the input (ombrelt_session.h).
void add_clipped(yyjson_mut_doc *doc, yyjson_mut_val *warnings, const SeparationResult &result,
                 AudioFormat format) {
  for (int o = 0; o < result.layout.outputs(); o++) {
    const long long n = result.clipped[o];
    if (n == 0) continue;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s: %lld sample%s exceeded full scale and %s clipped (%d-bit; left and "
                  "right counted separately)",
                  result.layout.output_name(o), n, n == 1 ? "" : "s", n == 1 ? "was" : "were",
                  audio_format_bits(format));
    yyjson_mut_arr_add_strcpy(doc, warnings, text);
  }
}

// A separation that succeeded all the same may have something to tell: a
// "warnings" array of sentences, present only when there is one.
void add_warnings(yyjson_mut_doc *doc, const SeparationResult &result, const Warnings &given,
                  AudioFormat format) {
  yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
  const long long bad = result.nonfinite_samples;
  bool clipped = false;
  for (int64_t n : result.clipped) clipped = clipped || n > 0;
  if (!root || (bad == 0 && !*given.input && !clipped)) return;
  yyjson_mut_val *warnings = yyjson_mut_obj_add_arr(doc, root, "warnings");
  if (*given.input) yyjson_mut_arr_add_strcpy(doc, warnings, given.input);
  if (bad > 0) {
    char text[160];
    describe_silenced_samples(bad, text, sizeof text);
    yyjson_mut_arr_add_strcpy(doc, warnings, text);
  }
  add_clipped(doc, warnings, result, format);
}

}  // namespace

extern "C" int ombrelt_session_set_overlap(ombrelt_session *session, int overlap) {
  if (!session) return OMBRELT_SESSION_ERROR;
  SessionCall call(session);
  if (overlap < 0 || overlap > MAX_OVERLAP) {
    set_err("overlap must be 0 to %d", MAX_OVERLAP);
    return OMBRELT_SESSION_ERROR;
  }
  session->overlap = overlap;
  return OMBRELT_SESSION_OK;
}

extern "C" int ombrelt_session_separate(ombrelt_session *session, const ombrelt_input *input,
                                        const ombrelt_separate_options *options,
                                        const char **json_out) {
  if (!session) return OMBRELT_SESSION_ERROR;
  SeparationStart start(session, options);
  const ombrelt_separate_options &o = start.options;
  Call call;
  if (int rc = check_call(session, input, o, call)) return rc;
  if (!json_out) return fail("json_out is null");
  if (int rc = check_files(*session_layout(session), *input, o, call)) return rc;
  // Samples in memory are read from no file: only a path can be written over.
  if (input->path && check_input_clash(input->path, call.request, *session_layout(session)) != 0)
    return OMBRELT_SESSION_ERROR;

  SeparationResult result;
  Warnings warnings;
  if (int rc = run(session, *input, o, call.request, &result, warnings)) return rc;
  // The moved output is reported where it went.
  if (call.request.moved_output >= 0)
    std::snprintf(result.path[call.request.moved_output], OUTPUT_PATH_SIZE, "%s",
                  call.request.moved_to);
  yyjson_mut_doc *doc = separation_json(result, -1);
  if (yyjson_mut_val *root = yyjson_mut_doc_get_root(doc))
    yyjson_mut_obj_add_str(doc, root, "format", audio_format_name(call.request.format));
  add_mode(doc, call.request);
  add_warnings(doc, result, warnings, call.request.format);
  return keep_result(session, doc, json_out);
}

namespace {

// A separation into memory: the checks of every separation, then the
// caller's own (`refuse`, before anything runs), the run, and the result
// text. On success memory holds the outputs of result.layout, which the
// caller takes over.
template <class Refuse>
int separate_in_memory(ombrelt_session *session, const ombrelt_input *input,
                       const ombrelt_separate_options *options, const char **json_out,
                       MemoryStems &memory, SeparationResult &result, Refuse refuse) {
  SeparationStart start(session, options);
  const ombrelt_separate_options &o = start.options;
  Call call;
  if (int rc = check_call(session, input, o, call)) return rc;
  if (int rc = refuse(call.request.outputs)) return rc;
  call.request.memory = &memory;
  Warnings warnings;
  if (int rc = run(session, *input, o, call.request, &result, warnings)) return rc;
  // The stems have no paths to report.
  for (bool &written : result.written) written = false;
  yyjson_mut_doc *doc = separation_json(result, -1);
  add_mode(doc, call.request);
  add_warnings(doc, result, warnings, call.request.format);
  if (json_out && keep_result(session, doc, json_out) != OMBRELT_SESSION_OK) {
    memory_stems_free(&memory);
    return OMBRELT_SESSION_ERROR;
  }
  if (!json_out) yyjson_mut_doc_free(doc);
  return OMBRELT_SESSION_OK;
}

// A stem list and what it points at, in one allocation: freeing the list
// frees the names and the pointer arrays with it.
struct StemListBlock {
  ombrelt_stem_list list;
  const char *names[MAX_SET_OUTPUTS];
  float *data[MAX_SET_OUTPUTS];
  char name_text[MAX_SET_OUTPUTS][STEM_NAME_SIZE];
};
static_assert(offsetof(StemListBlock, list) == 0);

}  // namespace

extern "C" int ombrelt_session_separate_to_memory(ombrelt_session *session,
                                                  const ombrelt_input *input,
                                                  const ombrelt_separate_options *options,
                                                  ombrelt_stems **stems_out,
                                                  const char **json_out) {
  if (stems_out) *stems_out = nullptr;
  if (!session) return OMBRELT_SESSION_ERROR;
  // ombrelt_stems has a place for each classic output only.
  const auto refuse = [&](uint32_t outputs) {
    if (!stems_out) return fail("stems_out is null");
    const StemLayout &layout = *session_layout(session);
    for (int o = 0; o < layout.outputs(); o++)
      if ((outputs & (1u << o)) && classic_output(layout, o) < 0) {
        set_err("stem '%s' has no place in ombrelt_stems; use ombrelt_session_separate_to_list",
                layout.output_name(o));
        return OMBRELT_SESSION_ERROR;
      }
    return OMBRELT_SESSION_OK;
  };
  MemoryStems memory{};
  SeparationResult result;
  if (int rc = separate_in_memory(session, input, options, json_out, memory, result, refuse))
    return rc;
  auto *stems = static_cast<ombrelt_stems *>(std::calloc(1, sizeof(ombrelt_stems)));
  if (!stems) {
    memory_stems_free(&memory);
    return fail("oom (stems)");
  }
  stems->frames = memory.frames;
  stems->channels = 2;
  stems->sample_rate = SAMPLE_RATE;
  for (int o = 0; o < result.layout.outputs(); o++)
    if (memory.data[o]) stems->data[classic_output(result.layout, o)] = memory.data[o];
  *stems_out = stems;
  return OMBRELT_SESSION_OK;
}

extern "C" int ombrelt_session_separate_to_list(ombrelt_session *session,
                                                const ombrelt_input *input,
                                                const ombrelt_separate_options *options,
                                                ombrelt_stem_list **list_out,
                                                const char **json_out) {
  if (list_out) *list_out = nullptr;
  if (!session) return OMBRELT_SESSION_ERROR;
  const auto refuse = [&](uint32_t) {
    return list_out ? OMBRELT_SESSION_OK : fail("list_out is null");
  };
  MemoryStems memory{};
  SeparationResult result;
  if (int rc = separate_in_memory(session, input, options, json_out, memory, result, refuse))
    return rc;
  auto *block = static_cast<StemListBlock *>(std::calloc(1, sizeof(StemListBlock)));
  if (!block) {
    memory_stems_free(&memory);
    return fail("oom (stems)");
  }
  ombrelt_stem_list &list = block->list;
  list.frames = memory.frames;
  list.channels = 2;
  list.sample_rate = SAMPLE_RATE;
  for (int o = 0; o < result.layout.outputs(); o++) {
    if (!memory.data[o]) continue;
    std::snprintf(block->name_text[list.count], STEM_NAME_SIZE, "%s", result.layout.output_name(o));
    block->names[list.count] = block->name_text[list.count];
    block->data[list.count++] = memory.data[o];
  }
  list.names = block->names;
  list.data = block->data;
  *list_out = &list;
  return OMBRELT_SESSION_OK;
}

extern "C" void ombrelt_session_free_stem_list(ombrelt_stem_list *list) {
  if (!list) return;
  for (int i = 0; i < list->count; i++) std::free(list->data[i]);
  std::free(list);
}

extern "C" void ombrelt_session_free_stems(ombrelt_stems *stems) {
  if (!stems) return;
  for (float *data : stems->data) std::free(data);
  std::free(stems);
}

extern "C" int ombrelt_session_probe(ombrelt_session *session, const char *path,
                                     const char **json_out) {
  if (!session) return OMBRELT_SESSION_ERROR;
  SessionCall guard(session);
  if (!json_out) return fail("json_out is null");
  yyjson_mut_doc *doc = nullptr;
  if (probe_document(path, &doc) != 0) return OMBRELT_SESSION_ERROR;
  return keep_result(session, doc, json_out);
}
