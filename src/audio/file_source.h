// A file decoded as the engine's sample source, which can start again from
// its first sample (the decoder is opened anew).
#pragma once

#include <cstddef>
#include <string>

#include "audio/sample_source.h"

struct Decoder;

class FileSource {
 public:
  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  // Opens path. Returns 0, or -1 with decoder_open's message.
  int open(const char *path);
  SampleSource source() { return SampleSource{read, this, progress, rewind}; }
  // As decoder_ended_early, for the last reading.
  bool ended_early(char *text, std::size_t size) const;

 private:
  static int64_t read(void *self, float *dst, int64_t max);
  static double progress(const void *self);
  static int rewind(void *self);

  std::string path_;
  Decoder *decoder_ = nullptr;
};
