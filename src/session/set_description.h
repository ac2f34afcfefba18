// The members that describe a set, as ombrelt_session_models gives them.
#pragma once

#include <yyjson.h>

#include "families/factory.h"

// Adds "family", "stems", "modes", "sample_rate" and "channels" to root.
void add_description(yyjson_mut_doc *doc, yyjson_mut_val *root, const FamilyDescription &d);
