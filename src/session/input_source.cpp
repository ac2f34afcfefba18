// The session's input, decoded from a file or converted from memory.
#include "session/input_source.h"

#include "audio/audio.h"
#include "frame/frame.h"

namespace {

// These adapters cast self back to MemorySource so that the memory source can fill SampleSource's
// callback slots.
int64_t read_memory(void *self, float *dst, int64_t max) {
  return memory_source_read(static_cast<MemorySource *>(self), dst, max);
}

double memory_fraction(const void *self) {
  return memory_source_progress(static_cast<const MemorySource *>(self));
}

int rewind_memory(void *self) { return memory_source_rewind(static_cast<MemorySource *>(self)); }

}  // namespace

InputSource::~InputSource() { memory_source_close(memory_); }

// A path wins over samples: the file decoder is opened, and its source is copied.
int InputSource::open(const ombrelt_input &input) {
  if (input.path) {
    if (file_.open(input.path) != 0) return -1;
    is_file_ = true;
    source_ = file_.source();
    return 0;
  }
  memory_ = memory_source_open(input.samples, input.frames, input.channels, input.sample_rate);
  if (!memory_) return -1;
  // The slots are, in order: read, self, progress and rewind.
  source_ = SampleSource{read_memory, memory_, memory_fraction, rewind_memory};
  return 0;
}

// Samples in memory never end early; only a decoded file can.
bool InputSource::ended_early(char *text, std::size_t size) const {
  return is_file_ && file_.ended_early(text, size);
}
