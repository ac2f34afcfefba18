/* Separates a song with a set of either family, asking the folder first what
 * it holds: an htdemucs set gives whole stems and refuses sum_to_mix, which
 * a umx set's stems get here. Writes the vocals and the instrumental mix.
 *   separate-htdemucs MODEL_DIR SONG OUT_DIR */
#include <stdio.h>
#include <string.h>

#include "ombrelt_session.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MODEL_DIR SONG OUT_DIR\n", argv[0]);
    return 2;
  }
  char set[512], error[512];
  if (ombrelt_session_models(argv[1], set, sizeof set, error, sizeof error) != OMBRELT_SESSION_OK) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  printf("%s\n", set); /* {"family":"htdemucs","stems":["vocals",...],...} */
  const int whole_stems = strstr(set, "\"family\":\"htdemucs\"") != NULL;

  ombrelt_session_options so = {0};
  so.model_dir = argv[1];
  ombrelt_session *session = ombrelt_session_open(&so, error, sizeof error);
  if (!session) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  ombrelt_input in = {0};
  in.path = argv[2]; /* read twice by htdemucs: once for its loudness */
  ombrelt_separate_options o = {0};
  o.outputs = OMBRELT_OUTPUT_VOCALS | OMBRELT_OUTPUT_INSTRUMENTAL;
  o.sum_to_mix = !whole_stems;
  o.out_dir = argv[3];
  const char *json = NULL;
  int rc = ombrelt_session_separate(session, &in, &o, &json);
  if (rc == OMBRELT_SESSION_OK)
    printf("%s\n", json);
  else
    fprintf(stderr, "%s\n", ombrelt_session_last_error(session));
  ombrelt_session_close(session);
  return rc == OMBRELT_SESSION_OK ? 0 : 1;
}
