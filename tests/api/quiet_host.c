/* A host of the seven functions that uses FFmpeg itself as well: probes,
 * separates and mutes argv[2] with the models of argv[1] into the folder
 * argv[3], then, after a line "--- host" on stderr, opens argv[2] with
 * FFmpeg's own functions (found in the process, as the library brought them
 * in). The library's calls must leave stderr empty; the host's own use
 * still gets FFmpeg's lines. */
#include <dlfcn.h>
#include <ombrelt.h>
#include <stdio.h>

typedef int (*open_input_fn)(void **context, const char *url, const void *format,
                             void **options);
typedef int (*find_stream_info_fn)(void *context, void **options);
typedef void (*close_input_fn)(void **context);

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const char *json = NULL;
  char kept[4096];
  snprintf(kept, sizeof kept, "%s/kept.wav", argv[3]);
  int failed = ombrelt_probe(argv[2], &json) != 0;
  failed |= ombrelt_init(argv[1]) != 0;
  failed |= ombrelt_separate(argv[2], argv[3], NULL, &json) != 0;
  failed |= ombrelt_mute(argv[2], kept, "vocal", &json) != 0;
  ombrelt_cleanup();
  fputs("--- host\n", stderr);
  open_input_fn open_input = (open_input_fn)dlsym(RTLD_DEFAULT, "avformat_open_input");
  find_stream_info_fn find_info =
      (find_stream_info_fn)dlsym(RTLD_DEFAULT, "avformat_find_stream_info");
  close_input_fn close_input = (close_input_fn)dlsym(RTLD_DEFAULT, "avformat_close_input");
  void *context = NULL;
  if (!open_input || !find_info || !close_input || open_input(&context, argv[2], NULL, NULL) < 0)
    return 3;
  find_info(context, NULL);
  close_input(&context);
  return failed;
}
