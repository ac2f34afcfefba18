// The models of ombrelt_init, and the engine context of ombrelt_separate
// and ombrelt_mute on them.
#include "engine/engine.h"

namespace {

// Constant-initialised: nothing runs at load, and calls into the
// seven-function interface never overlap.
ModelFamily *process_models = nullptr;

}  // namespace

ModelFamily *process_family() { return process_models; }

void set_process_family(ModelFamily *family) { process_models = family; }

EngineContext process_context() { return EngineContext{process_models}; }
