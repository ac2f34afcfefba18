// The check that a model's graph takes and gives the tensors its family
// feeds and reads, so that a foreign or broken file is named as such when a
// set loads rather than failing inside the runtime on the first call.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>

// Whether session (of the file at path) has an input (when input) or an
// output `name` of float elements and shape dims[0 .. rank), a dimension the
// graph leaves open passing. Returns 0, or -1 with "<path>: has no input
// \"mix\"", "<path>: output \"stems\" is float (1, 16, 2049, 10), not float
// (1, 16, 2049, 476)", or the runtime's message.
int check_graph_tensor(OrtSession *session, const char *path, bool input, const char *name,
                       const int64_t *dims, int rank);
