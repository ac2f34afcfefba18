// The one conversion of every input to interleaved stereo float at 44100 Hz.
// The decoder and the memory source both go through it, so a file and the
// same samples in memory come out as the same frames.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}
#include <cstdint>

struct SwrContext;

struct Resampler {
  SwrContext *swr = nullptr;
  // What swr was built for.
  AVChannelLayout layout{};
  int format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  // Converted output not yet handed out, from `taken` to `count`.
  float *pending = nullptr;
  int64_t capacity = 0;  // stereo frames
  int64_t count = 0;
  int64_t taken = 0;
  bool input_done = false;  // the refill has said the input has nothing left
  bool ended = false;       // the input is exhausted and every frame handed out
  int64_t total = 0;        // stereo frames handed out so far
};

// (Re)builds the conversion for input of this channel layout, sample format
// and rate (> 0). Channels in no known order are taken as the default layout
// of their count; a count with no such layout is mixed down pairwise (even
// channels to the left, odd ones to the right, each side their mean). A
// rebuild first drains the old conversion into the pending output, so that
// the frames it held back are not lost. Returns 0, or -1 with "resampler init
// failed" (or a failure of resampler_drain).
int resampler_setup(Resampler &r, const AVChannelLayout *layout, int format, int rate);
// Whether input of this layout and format can go through the current set-up.
bool resampler_fits(const Resampler &r, const AVChannelLayout *layout, int format);
// Converts `frames` input frames (planes as the sample format has them) and
// adds the output to the pending output. A rate change holds back the last
// few frames for its filter; they come out with the next piece or with
// resampler_drain. Returns 0, or -1 with "oom (audio buffer)" / "resample
// failed".
int resampler_convert(Resampler &r, const uint8_t **in, int frames);
// Adds to the pending output all that the conversion holds back, as it would
// come out were the input to end here. Returns 0, or -1 as resampler_convert.
int resampler_drain(Resampler &r);

// Gives the resampler its next piece of input: returns 1 after a
// resampler_convert, 0 when the input has nothing left, -1 on failure.
using ResamplerRefill = int (*)(void *self);
// Hands out up to max frames into dst (2 * max floats), refilling as needed
// and draining the conversion once the refill has nothing left. Returns how
// many (less than max only at the end), 0 once everything is handed out, or
// -1: the refill's or the drain's failure, or, when the input ends with fewer
// than MIN_DECODED_FRAMES frames in all (drained ones included), "audio too
// short (%lld samples; at least 4410 are needed)".
int64_t resampler_read(Resampler &r, float *dst, int64_t max, ResamplerRefill refill, void *self);

// Releases everything; the struct may be set up again.
void resampler_free(Resampler &r);
