// The readers of one input and the stretch of it they still share.
#include "engine/input_tap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// src.read, its message (on failure) kept in `message` as well as set for
// the caller as the source set it.
int64_t read_keeping_message(const SampleSource &src, float *dst, int64_t max, char *message) {
  // Either way, the failure message is also copied into `message`, so that readers who reach the
  // failure point later can be given it again.
  if (!err_reasons_wanted()) {
    // The message goes to g_err, where it can be read back.
    const int64_t got = src.read(src.self, dst, max);
    if (got < 0) std::snprintf(message, ERR_SIZE, "%s", g_err);
    return got;
  }
  int64_t got;
  {
    // While target is in scope, the source's message is expected to land in `message`. set_err
    // then passes it on to the caller.
    ErrorTarget target(message);
    got = src.read(src.self, dst, max);
  }
  if (got < 0) set_err("%s", message);
  return got;
}

}  // namespace

InputTap::InputTap(const SampleSource &src, int readers)
    : src_(src), reader_count_(std::clamp(readers, 1, MAX_ENSEMBLE_MEMBERS)) {
  // Every slot starts at sample 0 and points back to this tap, including the slots beyond
  // reader_count_.
  for (Reader &reader : readers_) reader = Reader{this, 0};
}

SampleSource InputTap::reader(int r) {
  // A progress callback is offered only when the source has one, because progress() calls the
  // source's unconditionally.
  return SampleSource{read, &readers_[r], src_.progress ? progress : nullptr};
}

int64_t InputTap::read(void *self, float *dst, int64_t max) {
  Reader &reader = *static_cast<Reader *>(self);
  return reader.tap->read_for(reader, dst, max);
}

double InputTap::progress(const void *self) {
  const Reader &reader = *static_cast<const Reader *>(self);
  const InputTap &tap = *reader.tap;
  const double furthest = tap.src_.progress(tap.src_.self);
  // For example, source progress 0.8 with the furthest read at 1000 and this reader at 500 gives
  // 0.4. Before any read, end_ is 0 and the source's value is returned as it is.
  return tap.end_ > 0 ? furthest * (double)reader.at / (double)tap.end_ : furthest;
}

int64_t InputTap::read_for(Reader &reader, float *dst, int64_t max) {
  if (max <= 0) return 0;
  // Only a reader at the furthest read pulls from the source. Others copy held samples and meet
  // the end or the failure only when they reach it.
  if (reader.at == end_) {
    if (failed_) {
      set_err("%s", message_);
      return -1;
    }
    if (ended_) return 0;
    const int64_t got = pull(max);
    // 0 at the end or -1 on failure. pull has already recorded this in ended_ or failed_ for the
    // other readers.
    if (got <= 0) return got;
  }
  const int64_t n = std::min(max, end_ - reader.at);
  // held_ starts at sample base_, with two floats per sample.
  std::memcpy(dst, held_.data() + 2 * (reader.at - base_), sizeof(float) * 2 * (size_t)n);
  reader.at += n;
  drop_taken();
  return n;
}

int64_t InputTap::pull(int64_t max) {
  const size_t kept = held_.size();
  try {
    // Grown for up to max new samples, then shrunk to what actually arrived.
    held_.resize(kept + 2 * (size_t)max);
  } catch (const std::bad_alloc &) {
    set_err("oom");
    return -1;
  }
  const int64_t got = read_keeping_message(src_, held_.data() + kept, max, message_);
  held_.resize(kept + 2 * (size_t)std::max<int64_t>(got, 0));
  if (got < 0) failed_ = true;
  if (got == 0) ended_ = true;
  if (got > 0) end_ += got;
  peak_ = std::max(peak_, end_ - base_);
  return got;
}

void InputTap::drop_taken() {
  int64_t slowest = end_;
  for (int r = 0; r < reader_count_; r++) slowest = std::min(slowest, readers_[r].at);
  // Drops only once the taken stretch is at least as long as what stays held. For example, with
  // base 0 and end 1000, a slowest reader at 300 keeps everything, while one at 600 drops 600
  // samples.
  if (slowest - base_ < end_ - slowest || slowest == base_) return;
  held_.erase(held_.begin(), held_.begin() + 2 * (slowest - base_));
  base_ = slowest;
}
