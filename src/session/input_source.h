// The input of a session's separation as the engine's sample source: the
// decoder for a path, the memory source for samples. Both can be read again
// from the start.
#pragma once

#include <cstddef>

#include "audio/file_source.h"
#include "engine/engine.h"
#include "ombrelt_session.h"

struct MemorySource;

class InputSource {
 public:
  InputSource() = default;
  ~InputSource();
  InputSource(const InputSource &) = delete;
  InputSource &operator=(const InputSource &) = delete;

  // Opens input (already checked: exactly one of path and samples is set).
  // Returns 0, or -1 with the decoder's or the memory source's message.
  int open(const ombrelt_input &input);
  const SampleSource &source() const { return source_; }
  // For a file read to its end that decoded only in part, writes a warning
  // saying so into text (size bytes) and returns true (decoder_ended_early).
  bool ended_early(char *text, std::size_t size) const;

 private:
  FileSource file_;
  bool is_file_ = false;
  MemorySource *memory_ = nullptr;
  SampleSource source_{};
};
