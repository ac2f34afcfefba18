// The text of ombrelt_session_models, shared with ombrelt_models_describe.
#pragma once

#include "families/factory.h"

// The description as the query's JSON text, which the caller frees with
// free(); null when memory is short.
char *description_text(const FamilyDescription &d);
