// ombrelt_models_describe's text for a handle of several sets.
#pragma once

struct ombrelt_models;

// {"family":"ensemble","sets":[{"dir","family","weight","stems"}...],
// "stems","outputs","modes","sample_rate","channels"}: each set's stems it
// can make in its order; together, the stems and outputs some set makes (in
// the order the sets first name them) and the modes every set takes. The
// caller frees it with free(); null when memory is short.
char *ensemble_description(const ombrelt_models &models);
