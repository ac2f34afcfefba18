// ombrelt_init and ombrelt_cleanup: the process's one model set on the
// shared runtime, and its release.
#include "audio/quiet_media_log.h"
#include "engine/engine.h"
#include "families/factory.h"
#include "frame/frame.h"
#include "ombrelt.h"

extern "C" int ombrelt_init(const char *model_dir) {
  QuietMediaLog quiet;
  if (g_ready) return 0;
  if (!model_dir || !*model_dir) {
    set_err("model_dir is empty");
    return -1;
  }
  std::unique_ptr<ModelFamily> family = open_family(model_dir, 0, true);
  if (!family) return -1;
  set_process_family(family.release());
  clear_err();
  g_ready = 1;
  return 0;
}

extern "C" void ombrelt_cleanup(void) {
  // With nothing held there is nothing to release and no reason to touch the
  // runtime (it may not even provide our table).
  if (g_ready) {
    delete process_family();
    set_process_family(nullptr);
  }
  g_ready = 0;
}
