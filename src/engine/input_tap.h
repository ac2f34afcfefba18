// One input read once and handed to several readers at their own pace: the
// sets of an ensemble each analyse the whole input, but a file is decoded
// (and samples in memory converted) only once. Only the samples between the
// slowest reader and the furthest read are held, so memory stays flat
// however long the input when the readers keep close to each other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sample_source.h"
#include "engine/engine.h"
#include "frame/frame.h"

class InputTap {
 public:
  // Reads src (which must outlive the tap) for `readers` readers, 1 to
  // MAX_ENSEMBLE_MEMBERS.
  InputTap(const SampleSource &src, int readers);
  InputTap(const InputTap &) = delete;
  InputTap &operator=(const InputTap &) = delete;

  // Reader r's stream: the source's samples from its first on, whatever the
  // other readers have taken; then 0 at the end, or -1 with the source's
  // message once reader r reaches the point where the source failed. Its
  // progress is the source's scaled by how far r is behind the furthest
  // read. It cannot rewind: a pass that needs the whole input first runs on
  // the source before the tap is made.
  SampleSource reader(int r);

  // The most samples held at once so far: at most twice the largest spread
  // between the slowest reader and the furthest read, plus one read.
  int64_t peak_held() const { return peak_; }

 private:
  struct Reader {
    InputTap *tap;
    int64_t at;  // the next sample this reader gets
  };
  static int64_t read(void *self, float *dst, int64_t max);
  static double progress(const void *self);
  int64_t read_for(Reader &reader, float *dst, int64_t max);
  // Reads up to `max` further samples from the source into the buffer;
  // returns what the source did, -1 with "oom" when the buffer cannot grow.
  int64_t pull(int64_t max);
  // Drops the samples that every reader has taken, once they are as many as
  // those still held for some reader (so that each sample moves at most
  // about once).
  void drop_taken();

  SampleSource src_;
  Reader readers_[MAX_ENSEMBLE_MEMBERS];
  int reader_count_;
  std::vector<float> held_;  // interleaved stereo samples [base_, end_) of the source
  int64_t base_ = 0;
  int64_t end_ = 0;          // the furthest read
  int64_t peak_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  char message_[ERR_SIZE] = "";  // the source's, once it failed
};
