/*
 * ombrelt_session.h: the session interface of tavrin-ombrelt, for hosts that
 * need more than ombrelt.h gives: several separations side by side, progress
 * and cancellation, audio already in memory, stems handed back in memory,
 * FLAC, 24-bit and float output, and stems that add up to the mixture.
 *
 * It is a library of its own, libtavrin-ombrelt-session (pkg-config
 * tavrin-ombrelt-session, CMake tavrin-ombrelt::session), on the same engine
 * as libtavrin-ombrelt: with the same models and options it writes the same
 * stems, sample for sample.
 *
 * Typical use:
 *
 *     char error[256];
 *     ombrelt_session_options so = {0};
 *     so.model_dir = "/path/to/models";
 *     ombrelt_session *s = ombrelt_session_open(&so, error, sizeof error);
 *     if (!s) { fprintf(stderr, "%s\n", error); return 1; }
 *
 *     ombrelt_input in = {0};
 *     in.path = "song.flac";
 *     ombrelt_separate_options o = {0};   // all stems, 16-bit WAV
 *     o.out_dir = "stems";
 *     o.format = OMBRELT_FORMAT_FLAC16;
 *     const char *json;
 *     if (ombrelt_session_separate(s, &in, &o, &json) == OMBRELT_SESSION_OK)
 *         puts(json);    // {"vocals":"stems/song_vocals.flac",...}
 *     else
 *         fprintf(stderr, "%s\n", ombrelt_session_last_error(s));
 *     ombrelt_session_close(s);
 *
 * Status: calls return OMBRELT_SESSION_OK (0), OMBRELT_SESSION_ERROR (-1) or,
 * for a separation that was cancelled, OMBRELT_SESSION_CANCELLED (-2). After
 * a failure the reason is a one-line message read with
 * ombrelt_session_last_error(); it is "cancelled" after a cancellation.
 *
 * Ownership: every argument is a NUL-terminated byte string (paths UTF-8) or
 * a struct the caller owns; the library keeps no pointer to any of them after
 * the call returns. Texts the library returns (version, error message, JSON
 * result) belong to the library: never free or modify them (but for the
 * texts of the calls for hosts at the end of this header, which the caller
 * frees with ombrelt_session_free_text()). Stems handed
 * back in memory belong to the caller, who frees them with
 * ombrelt_session_free_stems() or ombrelt_session_free_stem_list().
 *
 * Structs: a struct filled with zeros asks for every default; set only the
 * members you need. A NULL options pointer means the defaults too.
 *
 * Threads: a session is used by one thread at a time: calls on one session
 * must not overlap, and its texts are valid until the next call on it. Calls
 * on different sessions are independent and may run at the same time on
 * different threads, also sessions that share their models (see
 * ombrelt_models_open). ombrelt_session_cancel() is the exception: any thread
 * may call it at any time while the session is open. ombrelt_session_version()
 * may be called at any time from any thread. The progress callback runs on
 * the thread that made the call. A session whose `threads` option is 0 runs
 * two stem models at once (one on a thread it starts and joins within the
 * call) on one pool of ONNX Runtime threads that all such sessions of the
 * process share; with `threads` = n it keeps at most n threads busy of its
 * own. With a umx set, unless `threads` is 1, it also splits its transforms
 * and the writing of the stems in two, the second half on a thread it starts
 * and joins likewise; the stems are the same byte for byte. No thread of the
 * library's runs between calls.
 *
 * Loading: nothing runs when the library is loaded or unloaded. Close every
 * session before unloading it.
 */
#ifndef OMBRELT_SESSION_H
#define OMBRELT_SESSION_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(OMBRELT_BUILDING)
#    define OMBRELT_SESSION_API __declspec(dllexport)
#  else
#    define OMBRELT_SESSION_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define OMBRELT_SESSION_API __attribute__((visibility("default")))
#else
#  define OMBRELT_SESSION_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define OMBRELT_SESSION_OK 0
#define OMBRELT_SESSION_ERROR (-1)
#define OMBRELT_SESSION_CANCELLED (-2)

/* The outputs of a separation, as bits: a compatible shorthand for the
 * outputs of the four classic names and the instrumental mix. A set names
 * its own stems (ombrelt_session_models lists them, e.g. drums, bass,
 * other, vocals, guitar, piano); bit 1 << k asks for the output NAMED as
 * classic output k ("vocals", "other", "bass", "drums", "instrumental"),
 * wherever the set has it. Outputs of any name are asked for with
 * ombrelt_session_set_stems. */
#define OMBRELT_OUTPUT_VOCALS 1u
#define OMBRELT_OUTPUT_OTHER 2u
#define OMBRELT_OUTPUT_BASS 4u
#define OMBRELT_OUTPUT_DRUMS 8u
#define OMBRELT_OUTPUT_INSTRUMENTAL 16u
#define OMBRELT_OUTPUT_STEMS 15u /* the four stems */
#define OMBRELT_OUTPUT_ALL 31u   /* the four stems and the instrumental mix */
/* The number of outputs, and the index of each in ombrelt_stems.data:
 * vocals 0, other 1, bass 2, drums 3, instrumental 4 (bit 1 << index). */
#define OMBRELT_OUTPUT_COUNT 5

/* Formats of stem files: stereo 44.1 kHz, of these sample types. Integer
 * samples are the float value clipped to [-1, 1] and rounded to the nearest
 * step of 1/32767 (16-bit) or 1/8388607 (24-bit); float files hold the
 * values themselves. NaN is written as 0 in every format. */
typedef enum ombrelt_format {
  OMBRELT_FORMAT_WAV16 = 0, /* 16-bit PCM WAV (the default), "<base>_<stem>.wav" */
  OMBRELT_FORMAT_WAV24 = 1, /* 24-bit PCM WAV, ".wav" */
  OMBRELT_FORMAT_WAV32F = 2, /* 32-bit float WAV, ".wav" */
  OMBRELT_FORMAT_FLAC16 = 3, /* 16-bit FLAC, ".flac" */
  OMBRELT_FORMAT_FLAC24 = 4  /* 24-bit FLAC, ".flac" */
} ombrelt_format;

/* ---- sessions ------------------------------------------------------------ */

typedef struct ombrelt_session ombrelt_session;

typedef struct ombrelt_session_options {
  /* Directory of a model set (ombrelt_session_models tells what one holds):
   * the four stem models umxl_vocals.onnx, umxl_other.onnx, umxl_bass.onnx
   * and umxl_drums.onnx (the same models as ombrelt_init takes), or a set
   * whose manifest.json names its family. Of the four stem models any may
   * be missing, at least one must be there: a separation needs only the
   * models of the outputs it makes (see ombrelt_session_separate). NULL or
   * "" opens a session without models, which can probe but not separate. */
  const char *model_dir;
  /* 0: the default, two models at once on the process-wide pool of two
   * ONNX Runtime threads. n >= 1: at most n threads of this session's own
   * (two models at once from n = 2 on, the threads divided between them);
   * for n sessions side by side on c cores, give each c / n. At most 64. */
  int threads;
} ombrelt_session_options;

/*
 * Returns the library version, a static string. Any time, any thread.
 */
OMBRELT_SESSION_API const char *ombrelt_session_version(void);

/*
 * Opens a session: loads the models of the set that options->model_dir
 * holds (for the four stem models, one to four of them, each warmed up
 * with one run; for a set with a manifest.json, the models it lists, whose
 * first window then pays the runtime's set-up). options NULL opens a
 * session without models. The models are the session's own; sessions that
 * share one copy are opened with ombrelt_session_open_on.
 *
 * A bag of htdemucs networks (a set whose manifest lists several, each
 * weighing some stems) loads only the networks that every separation runs
 * here; each other one loads when the first separation that needs one of
 * its stems starts, once for every session on the models, and stays until
 * they are freed. Its file is still checked to be there when the set
 * opens; a network that cannot be loaded then fails that separation with
 * the runtime's message ("OrtCreateSession: ...", or "<file>: has no
 * output ..." for a graph that is not a converted one), and the next
 * separation that needs it tries again.
 *
 * Returns the session, or NULL on failure with the reason written into
 * error (error_size bytes, always NUL-terminated; error may be NULL, then
 * error_size is ignored): "model folder <dir> does not exist", "model folder
 * <dir> is not a folder", "model folder <dir> holds no stem model (...)",
 * those of ombrelt_session_models for a manifest it cannot use, those of
 * ombrelt_init for a model that is there but cannot be loaded
 * ("OrtCreateSession: ...", "warmup OrtRun: ..."), "threads must be 0 to
 * 64", "oom".
 * Thread-safe: sessions may be opened from several threads at once.
 */
OMBRELT_SESSION_API ombrelt_session *ombrelt_session_open(const ombrelt_session_options *options,
                                                          char *error, size_t error_size);

/*
 * Closes the session and releases its buffers, its texts and its models
 * (for a session opened with ombrelt_session_open_on, its reference to
 * them: the models go with the last, see ombrelt_models_open). NULL is
 * accepted and ignored. Must not overlap another call on the same session
 * (ombrelt_session_cancel included).
 */
OMBRELT_SESSION_API void ombrelt_session_close(ombrelt_session *session);

/*
 * Returns the message of the session's most recent failure, or "" when its
 * last call succeeded. Never NULL; "session is null" for a NULL session.
 * Valid until the next call on the session.
 */
OMBRELT_SESSION_API const char *ombrelt_session_last_error(const ombrelt_session *session);

/*
 * Describes an audio file without decoding it; the same JSON object as
 * ombrelt_probe ("duration_s", "sample_rate", "channels", "codec",
 * "bitrate"). Works on a session without models.
 * Returns OMBRELT_SESSION_OK and points *json_out at the text (valid until
 * the next call on the session), or OMBRELT_SESSION_ERROR ("session is null",
 * "json_out is null", "empty input path", "cannot open <path>: <reason>",
 * ...). path is read as ombrelt_input's path is.
 */
OMBRELT_SESSION_API int ombrelt_session_probe(ombrelt_session *session, const char *path,
                                              const char **json_out);

/*
 * What the model set in model_dir holds, without loading it or opening a
 * session: writes into json (json_size bytes, NUL-terminated) a text such as
 *
 *     {"family":"umx","stems":["vocals","other","bass","drums"],
 *      "outputs":["vocals","other","bass","drums","instrumental"],
 *      "modes":["sum_to_mix","wiener"],"sample_rate":44100,"channels":2}
 *
 * "family" is the kind of models; "stems" the stems a session on the folder
 * can make, in the set's own order and with its own names (a umx set:
 * vocals, other, bass, drums, or those of them whose models it holds; an
 * htdemucs set: its manifest's, e.g. drums, bass, other, vocals, guitar,
 * piano); "outputs", after "stems", the outputs a separation can write:
 * those stems, then "instrumental" (the sum of every stem but vocals) when
 * the set has vocals and another stem, no stem of its own named so, and
 * can make every stem of the sum. Each output is written as
 * <base_name>_<output>.<ext> and is asked for by that name
 * (ombrelt_session_set_stems). A text then reads
 *
 *     {"family":"umx","stems":["vocals","other","bass","drums"],
 *      "outputs":["vocals","other","bass","drums","instrumental"],...}
 * "modes" are the options of ombrelt_separate_options
 * beyond plain stems that its family can do, in the order "sum_to_mix",
 * "wiener": both for umx, none ([]) for htdemucs, whose separations fail
 * with "htdemucs models do not support sum_to_mix" (or "... wiener") when
 * asked for one, so that a host can refuse such a request before it opens
 * a session; and "overlap" for a family that takes a non-zero
 * ombrelt_session_set_overlap (neither umx nor htdemucs). "sample_rate" and "channels" are those of the stems.
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the reason
 * written into error (error_size bytes; may be NULL): "model_dir is empty",
 * "json is null", "model folder <dir> does not exist", "... is not a
 * folder", "... holds no stem model (...)", "cannot read
 * <dir>/manifest.json: <reason>", "model family <name> is not built in",
 * "json buffer too small". Any time, any thread; keeps no pointer.
 */
OMBRELT_SESSION_API int ombrelt_session_models(const char *model_dir, char *json,
                                               size_t json_size, char *error,
                                               size_t error_size);

/* Levels of the media library's own log lines (FFmpeg writes them to
 * stderr: warnings about damaged input, guessed durations and the like). */
#define OMBRELT_LOG_QUIET 0
#define OMBRELT_LOG_ERRORS 1
#define OMBRELT_LOG_WARNINGS 2
#define OMBRELT_LOG_INFO 3 /* FFmpeg's own default */

/*
 * Sets how much of FFmpeg's own logging reaches stderr, for the whole
 * process (FFmpeg keeps one level, shared with any other user of it in the
 * process). Levels outside 0 to 3 are clamped. Call it once at start,
 * before any separation runs: FFmpeg reads the level without a lock.
 */
OMBRELT_SESSION_API void ombrelt_session_set_log_level(int level);

/* ---- models shared by sessions -------------------------------------------- */

/*
 * A set's models loaded once for any number of sessions: a host that runs
 * several separations at once (a service, a batch of files) opens the set
 * with ombrelt_models_open, then a session per separation that runs at the
 * same time with ombrelt_session_open_on, and pays the models' memory and
 * loading once. A session opened with ombrelt_session_open has models of
 * its own, as before.
 *
 * The handle counts its users: its creator's reference, and one for each
 * session opened on it while that session is open. The models are freed
 * with the last reference, whatever the order: the creator may release its
 * reference as soon as it has opened its sessions, and the sessions keep
 * the models until the last of them is closed.
 *
 * Threads: sessions on one handle may run their separations at the same
 * time on different threads (each session still by one thread at a time);
 * they give the same stems as sessions of their own would. They share the
 * handle's threads (see ombrelt_models_options), so that n sessions on a
 * handle of `threads` = t keep at most t threads busy between them in the
 * models. ombrelt_models_release and ombrelt_session_open_on may be called
 * from any thread at any time, also while sessions on the handle separate.
 */
typedef struct ombrelt_models ombrelt_models;

typedef struct ombrelt_models_options {
  /* As ombrelt_session_options.threads, for every session on the handle
   * together. */
  int threads;
} ombrelt_models_options;

/*
 * Loads the model set `models` names for sessions to share: a folder (read
 * as ombrelt_session_options.model_dir is), "default" or a set's name,
 * found as ombrelt_session_find_set finds it (see "model sets and file
 * names, for hosts" below). options NULL means the defaults.
 *
 * Several sets at once (an ensemble): "a+b" loads the sets a and b, and a
 * separation on the handle runs each on the input, as it would alone (its
 * own segments and normalisation), and writes for each output the mean of
 * the sets that make it; "a:2+b:1" weighs them, sum(w * stem) / sum(w) over
 * those sets. A weight is a positive decimal number, 1 when none is given.
 * An output that only one set makes (a stem only it names, or one another
 * set lacks the model for) comes from that set alone; each set's
 * instrumental is its own (the sum of its stems but vocals), averaged like
 * any output. Outputs are matched by name: the handle's outputs are every
 * set's stems in the order the sets first name them, then "instrumental"
 * where some set makes one. Up to 8 sets; a set named twice runs twice,
 * each time with its weight. A value that is an existing folder is that
 * one set whatever it holds, and so is a part that is one (folder names
 * may hold ':'); each part is a folder, "default" or a set's name. The input is read once for all the sets, and memory stays
 * flat: what the sets have not all read is held, a few windows at most. A
 * mode (wiener, overlap, ...) that one of the sets does not take fails the
 * separation with that family's message. Every family here runs at
 * 44.1 kHz in stereo, so any sets can be combined.
 *
 * Returns the handle, holding the caller's reference (give it back with
 * ombrelt_models_release), or NULL with the reason written into error
 * (error_size bytes, always NUL-terminated; error may be NULL): "models is
 * empty" for NULL or "", the lookup's messages for a name that finds no
 * set ("no model set 'NAME' in ...", "model set 'NAME' in <dir> is
 * incomplete: ..."), "threads must be 0 to 64", those of
 * ombrelt_session_open for a folder it cannot load, and for several sets
 * "empty set name in 'a++b'", "bad weight 'x' of set 'a' in 'a:x+b': a
 * weight is a positive number", "'a+...' combines 9 sets; at most 8 can be
 * combined", "the sets name more than 16 stems together".
 * Any thread; keeps no pointer to its arguments. Reads the current
 * directory and the environment as the lookup does.
 */
OMBRELT_SESSION_API ombrelt_models *ombrelt_models_open(const char *models,
                                                         const ombrelt_models_options *options,
                                                         char *error, size_t error_size);

/*
 * Gives back the caller's reference to models; the models are freed when
 * no session on them is open any more. NULL is ignored. Any thread, any
 * time; the caller must not use its pointer afterwards (sessions opened on
 * it stay usable).
 */
OMBRELT_SESSION_API void ombrelt_models_release(ombrelt_models *models);

/*
 * Opens a session on models: a session as ombrelt_session_open makes one,
 * separating with the handle's models, which it holds a reference to until
 * it is closed. Loads nothing. The caller must hold a reference to models
 * during the call.
 * Returns the session, or NULL with the reason written into error (as for
 * ombrelt_session_open): "models is null", "oom".
 * Any thread, also while other sessions on models separate.
 */
OMBRELT_SESSION_API ombrelt_session *ombrelt_session_open_on(ombrelt_models *models, char *error,
                                                             size_t error_size);

/*
 * What the handle's set can make: the text ombrelt_session_models gives for
 * its folder ({"family":"umx","stems":[...],"modes":[...],...}), of the
 * models as they loaded. For several sets:
 * {"family":"ensemble","sets":[{"dir","family","weight","stems"},...],
 * "stems","outputs","modes","sample_rate","channels"}, each set's "stems"
 * those it can make in its order, the others those of the sets together
 * ("modes": those every set takes). Owned by the handle, valid while a reference to it
 * is held. "{}" for NULL. Any thread.
 */
OMBRELT_SESSION_API const char *ombrelt_models_describe(const ombrelt_models *models);

/* ---- separation ---------------------------------------------------------- */

/* The input of a separation: a file, or interleaved float samples in
 * memory. Exactly one of path and samples is set. */
typedef struct ombrelt_input {
  /* A local file of any audio (or video with audio) FFmpeg can decode.
   * Only the file itself is read: URLs, protocols ("http:", "concat:",
   * "pipe:"...) and playlists or lists that open other files (HLS, DASH,
   * ffconcat, image sequences) are refused. A failure to read it says why:
   * "cannot open <path>: No such file or directory", "...: the file is
   * empty", "...: not a local file", "...: Invalid data found when
   * processing input". A file that ends before its stated duration (for
   * WAV, RF64, Wave64 and CAF files the one their data chunk states), or
   * whose decoding met errors, is still separated as far as it decodes,
   * with a "warnings" entry in the result. */
  const char *path;
  /* frames * channels floats, channel fastest, nominally in [-1, 1]. The
   * samples are converted to stereo 44.1 kHz the way a decoded file is.
   * frames: at least as many as make 0.1 s at 44.1 kHz; channels: 1 to 64;
   * sample_rate: 1000 to 768000 Hz. */
  const float *samples;
  int64_t frames;
  int channels;
  int sample_rate;
} ombrelt_input;

/*
 * Called as a separation goes with the share of its whole work done, from
 * 0 up and never falling, so that the fraction rises with the time spent
 * and the time left can be told from it. The work is, each part weighted
 * by what it costs for the family: the htdemucs family's first pass over
 * the whole input (reported as it reads, about once per window of input),
 * the model steps (reported before the first and after every one but the
 * last; a step is what one model call covers: a chunk of about 1.7 s of
 * audio, four of them (about 7 s) when a umx set's models take several
 * chunks per call, or a window of about 7.8 s for the htdemucs family; the
 * short last window counts as a whole one), and the completion of the stem
 * files. Loading the models, with the runtime's set-up, belongs to
 * ombrelt_session_open, not to a separation (but for the networks of a bag
 * that load when first needed: the first separation that runs one pays
 * for its loading, as a pause before its first model step; see
 * ombrelt_session_open). The fraction stays
 * below 1.0 until every stem is complete under its final name; 1.0 comes
 * once, last, when the call has succeeded.
 * For a file input the input's length is an estimate from the container's
 * duration (or, without one, from the bytes read) until it has been read to
 * its end (for htdemucs, after the first pass); a report may repeat the last
 * fraction where the estimate would have it fall. Runs on the calling
 * thread. A non-zero return cancels the separation (ignored at 1.0, when
 * everything is done), also during the first pass.
 */
typedef int (*ombrelt_progress_fn)(double fraction, void *user_data);

typedef struct ombrelt_separate_options {
  /* OMBRELT_OUTPUT_* bits, each the output of that classic name (a set
   * without it fails with "the set has no stem 'bass'"); 0 asks for every
   * output of the set (all five for umx, seven for a set of six stems), or
   * for those set by name with ombrelt_session_set_stems, which takes bits
   * of 0 only. The models run are the ones the outputs need (instrumental
   * alone runs other, bass and drums). */
  unsigned outputs;
  /* The file format (files only); 0 is 16-bit WAV. */
  ombrelt_format format;
  /* Non-zero: every time-frequency bin of the mixture is shared out between
   * the four stems in proportion to the models' magnitudes, so that the
   * stems add up to the mixture (all four models run). 0: each stem is its
   * model's magnitude on its own, as ombrelt_separate does. */
  int sum_to_mix;
  /* Non-zero: the stems are further refined by one iteration of a
   * multichannel Wiener filter, which also uses where each stem lies between
   * the two channels; they still add up to the mixture (all four models
   * run; implies sum_to_mix). On the demo song with the default models it
   * adds about 1.5 dB SDR to the vocals and the instrumental mix, at about
   * 1.4 times the time. */
  int wiener;
  ombrelt_progress_fn progress; /* NULL: no progress reports */
  void *progress_user_data;     /* handed to progress as is */

  /* Files only: the stems go to <out_dir>/<base_name>_<output>.<ext>.
   * out_dir is created (one level) when missing. base_name NULL or "" takes
   * the input file's name without directory and extension; it must be set
   * for samples in memory. */
  const char *out_dir;
  const char *base_name;
  /* Files only: one output bit (or 0) whose file goes to `path` instead of
   * out_dir, under exactly that name whatever its extension says. out_dir
   * may then be NULL: it defaults to path's directory. */
  unsigned path_output;
  const char *path;
} ombrelt_separate_options;

/*
 * Sets how many of the model's windows cover each sample of the track in
 * the session's later separations (files and memory alike), for the
 * families that lay their windows out so ("overlap" among the set's
 * "modes", see ombrelt_session_models): 1 to 4, fewer running faster for a
 * little less quality; 0, a new session's setting, is the family's own
 * default. A separation with a non-zero overlap on a family without it
 * fails before reading its input with "<family> models do not support
 * overlap" ("umx models do not support overlap", "htdemucs ..."); 0 is
 * accepted by every family.
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the message,
 * the setting unchanged: "overlap must be 0 to 4" (NULL session: the
 * error alone, "session is null" from ombrelt_session_last_error).
 * Threads: as any call on the session, not while one of its separations
 * runs.
 */
OMBRELT_SESSION_API int ombrelt_session_set_overlap(ombrelt_session *session, int overlap);

/*
 * Sets the outputs of the session's later separations (files and memory
 * alike) by name: `stems` is a comma-separated list of the set's outputs
 * ("vocals,guitar", "instrumental"; spaces around a name are ignored), or
 * "all" for every output of the set; NULL or "" goes back to the bits of
 * ombrelt_separate_options.outputs. While names are set, a separation whose
 * options->outputs is not 0 fails with "set outputs by bits or by names,
 * not both". The names are those ombrelt_session_models lists as
 * "outputs"; the bits stay a shorthand for the classic names.
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the message, the
 * setting unchanged: "unknown stem 'x'; the set has vocals, other, bass,
 * drums or instrumental" (the set's outputs, in order), "session has no
 * models" (NULL session: the error alone, "session is null" from
 * ombrelt_session_last_error). Keeps no pointer to `stems`.
 * Threads: as any call on the session, not while one of its separations
 * runs.
 */
OMBRELT_SESSION_API int ombrelt_session_set_stems(ombrelt_session *session, const char *stems);

/*
 * Separates input into stem files as options say.
 *
 * On success returns OMBRELT_SESSION_OK and points *json_out at a JSON
 * object with the path of every file written, named as its output, in the
 * set's order of outputs ("vocals", "other", "bass", "drums",
 * "instrumental" for umx; "drums", "bass", "other", "vocals", "guitar",
 * "piano", "instrumental" for such a set; the path_output one included
 * under its own key), then "duration_s", "chunks", "elapsed_s", "format" (e.g.
 * "flac16"), "sum_to_mix" and "wiener" (true or false), and last, only when
 * there is something to warn about, "warnings": an array of one-line
 * messages about a separation that succeeded all the same, e.g. "3
 * non-finite or over-range input samples (NaN, infinity or beyond ±1e12)
 * were taken as silence" (such samples, counted after the conversion to
 * stereo 44.1 kHz, are separated as 0: a finite value that large would
 * overflow the float arithmetic of the transforms and the models), or "the input ended early: ..." for a file cut short or damaged.
 * A message about one output begins with its name and ": ", and no other
 * does: "instrumental: 2302 samples exceeded full scale and were clipped
 * (16-bit; left and right counted separately)", one per 16- or 24-bit file
 * whose samples went beyond full scale (float files keep them, and
 * separate_to_memory has none).
 * Valid until the next call on the session.
 *
 * The text is UTF-8, while a path is any bytes: in a path that is not valid
 * UTF-8 each byte that begins no valid sequence is given as U+FFFD, so that
 * path member is then not byte for byte the name of the file, which is
 * written under its real name all the same.
 *
 * Files are written under hidden temporary names (.<name>.<pid>.tmp) and
 * get their names only when the whole separation has succeeded: a failure
 * or a cancellation removes every temporary (and out_dir when the call made
 * it) and leaves files that already had those names as they were. The one
 * exception is a path_output file that cannot go to `path` ("cannot rename
 * <from> -> <to>: Is a directory" when path names a directory): every file
 * is complete by then and gets its name in out_dir, that one under its own
 * <base_name>_<output>.<ext>.
 * Temporaries that a killed process left in out_dir are removed when a
 * later call writes there, whatever file they were for: each plain file
 * named .<name>.<pid>.tmp whose <pid> is no running process and that was
 * last changed before the call began (those of this call's own outputs
 * left by an earlier call of this process as well). Nothing else in out_dir
 * is touched; an input that is such a file is refused as one the call would
 * overwrite (see below).
 *
 * Outputs that cannot be written are reported with the system's reason and
 * the folder or file the caller gave, never a temporary: "cannot make
 * folder <out_dir>: Permission denied" (or "No such file or directory",
 * "Not a directory"...), "cannot write into <out_dir>: Permission denied"
 * ("Not a directory" when out_dir is a file), "cannot write <file>: No
 * space left on device" for a stem that could not be written or completed,
 * where <file> is `path` for the path_output file; and when out_dir is the
 * folder of `path`, "cannot write <path>: <reason>" for that folder too.
 * The out_dir checks run once the input has shown it can be read.
 *
 * WAV files are plain RIFF WAV; one whose data passes 4 GiB (about 3.4
 * hours of 32-bit float, 4.5 of 24-bit, 6.8 of 16-bit) is RF64, which FFmpeg
 * and most audio tools read.
 *
 * Nothing is written over the input file: when a file the call could write
 * (a stem in out_dir, the path_output file at `path` or under its own name
 * in out_dir, or a temporary: any .<name>.<pid>.tmp file in out_dir) is
 * the input, by another spelling of its
 * path, through a symbolic link or as a hard link of it, the call writes
 * nothing and fails with "output <that path> would overwrite the input
 * <input path>". Samples in memory are read from no file.
 *
 * The models run are those of the outputs asked for: each stem's own, the
 * other, bass and drums models for the instrumental, all four with
 * sum_to_mix or wiener. When the session lacks one of them the call fails,
 * making nothing, with "model folder <dir> lacks umxl_bass.onnx, needed for
 * bass" (or "needed for instrumental", "for sum_to_mix", "for wiener").
 *
 * Returns OMBRELT_SESSION_ERROR with the message, e.g. "session is null",
 * "session has no models", "input is null", "set exactly one of input path
 * and samples", "json_out is null", "out_dir is empty", "base_name is needed
 * for samples in memory", "unknown outputs", "the set has no stem 'bass'",
 * "set outputs by bits or by names, not both", "unknown format", the decoder's
 * and the writer's messages; or OMBRELT_SESSION_CANCELLED ("cancelled").
 * Either way the session stays usable.
 */
OMBRELT_SESSION_API int ombrelt_session_separate(ombrelt_session *session,
                                                 const ombrelt_input *input,
                                                 const ombrelt_separate_options *options,
                                                 const char **json_out);

/* Stems handed back in memory: data[i] holds frames * 2 floats, interleaved
 * stereo at 44.1 kHz, for the output of classic name i (see
 * OMBRELT_OUTPUT_COUNT), or is NULL when that output was not asked for. The values are those a 32-bit float
 * file of the same separation holds. frames is the input's length at
 * 44.1 kHz: every stem, in memory or in a file, is aligned with the input
 * sample for sample, its first and last samples included. */
typedef struct ombrelt_stems {
  int64_t frames;
  int channels;    /* 2 */
  int sample_rate; /* 44100 */
  float *data[OMBRELT_OUTPUT_COUNT];
} ombrelt_stems;

/*
 * Separates input into stems in memory; the file members of options
 * (format, out_dir, base_name, path_output, path) are ignored.
 *
 * On success returns OMBRELT_SESSION_OK and points *stems_out at the stems,
 * which the caller frees with ombrelt_session_free_stems(); json_out, when
 * not NULL, receives {"duration_s":..,"chunks":..,"elapsed_s":..,
 * "sum_to_mix":..,"wiener":..}, with "warnings" last as for
 * ombrelt_session_separate (valid until the next call on the session).
 * Only outputs of the five classic names have a place in ombrelt_stems: a
 * separation asked for another (by name, or by default on a set that has
 * one) fails before reading its input with "stem 'guitar' has no place in
 * ombrelt_stems; use ombrelt_session_separate_to_list".
 * On failure or cancellation *stems_out is set to NULL; messages as for
 * ombrelt_session_separate, and "stems_out is null", "oom (stems)".
 */
OMBRELT_SESSION_API int ombrelt_session_separate_to_memory(ombrelt_session *session,
                                                           const ombrelt_input *input,
                                                           const ombrelt_separate_options *options,
                                                           ombrelt_stems **stems_out,
                                                           const char **json_out);

/* Frees stems returned by ombrelt_session_separate_to_memory(); NULL is
 * accepted. Any thread; needs no session. */
OMBRELT_SESSION_API void ombrelt_session_free_stems(ombrelt_stems *stems);

/* Stems of any names handed back in memory: count outputs, in the set's
 * order of outputs (see ombrelt_session_models), names[i] the name of
 * output i and data[i] its frames * 2 floats, interleaved stereo at 44.1
 * kHz, the values a 32-bit float file of the same separation holds. The
 * list, its names and its buffers belong to the caller until
 * ombrelt_session_free_stem_list(); the names are freed with the list. */
typedef struct ombrelt_stem_list {
  int64_t frames;
  int channels;    /* 2 */
  int sample_rate; /* 44100 */
  int count;       /* outputs made, in the set's output order */
  const char *const *names; /* count names */
  float *const *data;       /* count buffers of frames * 2 floats */
} ombrelt_stem_list;

/*
 * Separates input into stems in memory as ombrelt_session_separate_to_memory
 * does, for outputs of any name: on success returns OMBRELT_SESSION_OK and
 * points *list_out at the outputs asked for (by bits, by name, or every
 * output of the set), which the caller frees with
 * ombrelt_session_free_stem_list(); json_out, when not NULL, receives the
 * text of ombrelt_session_separate_to_memory (valid until the next call on
 * the session). On failure or cancellation *list_out is set to NULL;
 * messages as for ombrelt_session_separate, and "list_out is null", "oom
 * (stems)".
 */
OMBRELT_SESSION_API int ombrelt_session_separate_to_list(ombrelt_session *session,
                                                         const ombrelt_input *input,
                                                         const ombrelt_separate_options *options,
                                                         ombrelt_stem_list **list_out,
                                                         const char **json_out);

/* Frees a list returned by ombrelt_session_separate_to_list(), its names
 * and buffers; NULL is accepted. Any thread; needs no session. */
OMBRELT_SESSION_API void ombrelt_session_free_stem_list(ombrelt_stem_list *list);

/*
 * Cancels the separation running on session, if any, at its next chunk:
 * the call returns OMBRELT_SESSION_CANCELLED and leaves no stem behind. A
 * cancel while no separation runs has no effect on later calls. Any thread,
 * any time while the session is open; async-signal-safe, so a SIGINT
 * handler may call it. NULL is ignored.
 */
OMBRELT_SESSION_API void ombrelt_session_cancel(ombrelt_session *session);

/* ---- model sets and file names, for hosts -------------------------------- */

/*
 * The rules every host of the library follows, asked rather than copied:
 * where a set named by its name is, what the sets there are, what files a
 * separation would write and which formats there are. None of these calls
 * loads a model or needs a session. Texts they hand over through json_out
 * are the caller's: free them with ombrelt_session_free_text(). Unlike
 * the other JSON texts of the library, the paths in them are the bytes of
 * the names, which need not be UTF-8, so that a host can name the files by
 * them: read them with a JSON reader that takes such strings (yyjson's
 * YYJSON_READ_ALLOW_INVALID_UNICODE; in Python, bytes decoded with the
 * "surrogateescape" error handler, as os.fsdecode does). On failure
 * *json_out is NULL and the reason is written into error (error_size bytes,
 * NUL-terminated; error may be NULL, then error_size is ignored). Any time,
 * any thread; they keep no pointer to their arguments. They read the
 * current directory and the environment (HOME, XDG_DATA_HOME,
 * OMBRELT_MODEL_SETS) as the call finds them: not while another thread
 * changes those.
 *
 * `models` names a set as hosts take it:
 * - a value with a slash, or one that names a folder in the current
 *   directory, is that folder;
 * - "default" is the default set: the one installed beside the library,
 *   <libdir>/../share/tavrin-ombrelt/models, or for a library of a build
 *   tree <build>/models when the installed place holds no whole set; other
 *   sets may sit in folders beside its files;
 * - any other value is a set's name, looked for in
 *   ${XDG_DATA_HOME:-$HOME/.local/share}/tavrin-ombrelt/models/NAME (where
 *   scripts/get-models.sh puts the sets it downloads; a relative
 *   XDG_DATA_HOME is ignored), then beside the default set's files. The first
 *   of these folders that holds a set, even one for some of its stems only,
 *   is the set. When none does the lookup fails with "model set 'NAME' in
 *   <dir> is incomplete: run scripts/get-models.sh NAME again" (or
 *   "incomplete: it holds no model yet, only an unfinished download", for a
 *   name that script does not get) where a download stopped half-way, else
 *   with "no model set 'NAME' in ./NAME, <user dir>/NAME or <default
 *   dir>/NAME; the sets there are: a, b (htdemucs), c (only vocals); get it
 *   with 'scripts/get-models.sh NAME' from the tavrin-ombrelt sources" ("there
 *   is no model set there yet"; "scripts/get-models.sh from the
 *   tavrin-ombrelt sources gets umxhq, umxl, ..." for a name it does not
 *   get). The sets that script gets are those of the table
 *   $OMBRELT_MODEL_SETS names when that is a readable file, else those
 *   built into the library. NULL or "": "models is empty: give "default",
 *   a set's name or a directory".
 */

/*
 * Finds the folder `models` names, without judging what a folder given as
 * such holds (opening it tells): *json_out gets {"dir":"<folder>"}.
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the lookup's
 * message (see above) or "json_out is null".
 */
OMBRELT_SESSION_API int ombrelt_session_find_set(const char *models, char **json_out,
                                                 char *error, size_t error_size);

/*
 * Finds the set `models` names and describes it without loading it:
 * *json_out gets ombrelt_session_models's object with the folder first,
 *
 *     {"dir":"/home/me/.local/share/tavrin-ombrelt/models/umxhq",
 *      "family":"umx","stems":[...],"modes":[...],"sample_rate":44100,
 *      "channels":2}
 *
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the lookup's
 * message (see above), ombrelt_session_models's for the folder, or
 * "json_out is null".
 */
OMBRELT_SESSION_API int ombrelt_session_describe_set(const char *models, char **json_out,
                                                     char *error, size_t error_size);

/*
 * Lists the places of sets and the sets there, without loading any:
 *
 *     {"user_dir":"/home/me/.local/share/tavrin-ombrelt/models",
 *      "installed_dir":"/usr/share/tavrin-ombrelt/models",
 *      "fetchable":["umxhq","umxl",...],
 *      "models":{"given":"default","dir":"/usr/share/...","family":"umx"},
 *      "user_sets":[{"name":"umxhq","dir":"...","state":"complete",
 *                    "label":"umxhq","family":"umx","stems":[...]},...],
 *      "installed_sets":[...]}
 *
 * "user_dir" is null without a HOME (nor an absolute XDG_DATA_HOME);
 * "installed_dir" is the default set's folder; "fetchable" the sets
 * scripts/get-models.sh gets. "models" tells what the `models` argument
 * (NULL: "default") names: its "dir" (null when the name finds no set) and
 * "family" (null when the folder holds no set), and for a name that finds
 * none a short "note": "incomplete: ..." as in the lookup's message, "no such
 * set (scripts/get-models.sh NAME gets it)" or "no such set". Each list holds
 * the subfolders that hold a set, sorted by "label": "state" is "complete"
 * (all its stems), "partial" (a umx folder with some of the stem models) or
 * "incomplete" (an unfinished download: "family" null, "stems" empty);
 * "label" is how lists show it: "NAME", "NAME (htdemucs)" for a set whose
 * manifest.json names its family, "NAME (only vocals, drums)", "NAME
 * (incomplete: ...)". Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR
 * ("json_out is null", "oom").
 */
OMBRELT_SESSION_API int ombrelt_session_list_sets(const char *models, char **json_out,
                                                  char *error, size_t error_size);

/*
 * The files ombrelt_session_separate would write for input and options,
 * named by the same rules, without reading the input or making anything:
 *
 *     {"base_name":"song",
 *      "files":[{"output":"vocals","path":"stems/song_vocals.wav",
 *                "named":"stems/song_vocals.wav"},...]}
 *
 * "base_name" is what the files are named after; "files" has one entry per
 * output asked for, in output order: "path" is where the file
 * ends up (options->path for the path_output one), "named" its name in
 * out_dir, beside which its hidden temporary .<name>.<pid>.tmp is written
 * (and where the path_output file stays when it cannot go to `path`). The
 * input's path is only taken apart (its name without directory and last
 * extension, unless base_name is set); samples in memory need a base_name.
 * `models`, when not NULL or "", is the set the separation would run (named
 * as above), which must be found; its outputs are the ones there are
 * (without it, the classic five). `stems`, when not NULL or "", asks for
 * outputs by name as ombrelt_session_set_stems does ("guitar",
 * "vocals,instrumental", "all"), options->outputs then being 0; NULL or ""
 * takes the bits of options->outputs (0: every output of the set).
 * Returns OMBRELT_SESSION_OK, or OMBRELT_SESSION_ERROR with the messages a
 * separation gives for these options ("unknown outputs", "unknown format",
 * "out_dir is empty", "path_output must be one output", "base_name is
 * needed for samples in memory", "output file name too long: ...", ...),
 * those of ombrelt_session_set_stems for the names ("unknown stem 'x'; the
 * set has ..."), "set outputs by bits or by names, not both", the
 * lookup's, "input is null" or "json_out is null".
 */
OMBRELT_SESSION_API int ombrelt_session_output_paths(const char *models, const char *stems,
                                                     const ombrelt_input *input,
                                                     const ombrelt_separate_options *options,
                                                     char **json_out, char *error,
                                                     size_t error_size);

/*
 * The file formats, a static text valid for the life of the process:
 *
 *     {"formats":[{"format":0,"name":"wav16","names":["wav16"],
 *                  "extension":".wav","bits":16},...,
 *                 {"format":3,"name":"flac16","names":["flac","flac16"],
 *                  "extension":".flac","bits":16},...]}
 *
 * in the order of ombrelt_format: "format" is its value, "name" the one
 * results report, "names" those a host takes for it (the first the one to
 * show), "extension" that of its files. The first format of each extension
 * is the one a file name of that extension stands for. Any time, any thread.
 */
OMBRELT_SESSION_API const char *ombrelt_session_formats(void);

/* Frees a text handed over by the calls above; NULL is accepted. Any thread. */
OMBRELT_SESSION_API void ombrelt_session_free_text(char *text);

#ifdef __cplusplus
}
#endif

#endif /* OMBRELT_SESSION_H */
