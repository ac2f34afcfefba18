// A file as a sample source that can be read again.
#include "audio/file_source.h"

#include "audio/audio.h"

FileSource::~FileSource() { decoder_close(decoder_); }

int FileSource::open(const char *path) {
  path_ = path;
  decoder_ = decoder_open(path);
  return decoder_ ? 0 : -1;
}

bool FileSource::ended_early(char *text, std::size_t size) const {
  return decoder_ended_early(decoder_, text, size);
}

int64_t FileSource::read(void *self, float *dst, int64_t max) {
  return decoder_read(static_cast<FileSource *>(self)->decoder_, dst, max);
}

double FileSource::progress(const void *self) {
  return decoder_progress(static_cast<const FileSource *>(self)->decoder_);
}

int FileSource::rewind(void *self) {
  // The media library's seeking is exact for some formats only: a new
  // decoder hands out the very same samples.
  auto &f = *static_cast<FileSource *>(self);
  decoder_close(f.decoder_);
  f.decoder_ = decoder_open(f.path_.c_str());
  return f.decoder_ ? 0 : -1;
}
