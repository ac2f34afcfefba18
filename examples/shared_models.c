/* Two separations at once on one copy of the models: the set is loaded once
 * with ombrelt_models_open, and each thread separates on a session of its
 * own opened on it.
 *   shared-models MODELS SONG OUT_DIR
 * MODELS is a folder, "default" or a set's name; the stems of SONG are
 * written twice, as OUT_DIR/first_<stem>.wav and OUT_DIR/second_<stem>.wav. */
#include <pthread.h>
#include <stdio.h>

#include "ombrelt_session.h"

struct job {
  ombrelt_session *session; /* used by this job's thread only */
  const char *song, *out_dir, *base_name;
  int status;
};

static void *separate(void *arg) {
  struct job *job = arg;
  ombrelt_input in = {0};
  in.path = job->song;
  ombrelt_separate_options o = {0}; /* every stem the set has */
  o.out_dir = job->out_dir;
  o.base_name = job->base_name;
  const char *json;
  job->status = ombrelt_session_separate(job->session, &in, &o, &json);
  if (job->status == OMBRELT_SESSION_OK)
    printf("%s: %s\n", job->base_name, json);
  else
    fprintf(stderr, "%s: %s\n", job->base_name, ombrelt_session_last_error(job->session));
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MODELS SONG OUT_DIR\n", argv[0]);
    return 2;
  }
  char error[1024];
  ombrelt_models_options mo = {0};
  mo.threads = 2; /* between both sessions */
  ombrelt_models *models = ombrelt_models_open(argv[1], &mo, error, sizeof error);
  if (!models) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  printf("%s\n", ombrelt_models_describe(models));
  struct job jobs[2] = {{NULL, argv[2], argv[3], "first", -1},
                        {NULL, argv[2], argv[3], "second", -1}};
  int opened = 0;
  for (; opened < 2; opened++) {
    jobs[opened].session = ombrelt_session_open_on(models, error, sizeof error);
    if (!jobs[opened].session) {
      fprintf(stderr, "%s\n", error);
      break;
    }
  }
  /* The sessions hold the models now: the handle's own reference can go. */
  ombrelt_models_release(models);
  pthread_t threads[2];
  int started = 0;
  if (opened == 2)
    for (; started < 2; started++)
      if (pthread_create(&threads[started], NULL, separate, &jobs[started]) != 0) break;
  for (int k = 0; k < started; k++) pthread_join(threads[k], NULL);
  /* The models are freed with the last session. */
  for (int k = 0; k < opened; k++) ombrelt_session_close(jobs[k].session);
  return started == 2 && jobs[0].status == OMBRELT_SESSION_OK &&
                 jobs[1].status == OMBRELT_SESSION_OK
             ? 0
             : 1;
}
