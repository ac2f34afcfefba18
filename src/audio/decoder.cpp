// The streaming decoder: any input the media library can read, handed out
// piece by piece as interleaved stereo floats at 44100 Hz.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "audio/audio.h"
#include "audio/pcm_length.h"
#include "audio/resampler.h"
#include "frame/stage_timing.h"
#include "frame/frame.h"

struct Decoder {
  AVFormatContext *fmt = nullptr;
  int stream = -1;
  AVCodecContext *dec = nullptr;
  // Rebuilt (after draining what the old one held back) for a frame whose
  // layout or format differs from the last one, since reading it with the
  // old set-up would read planes or bytes the frame does not have.
  Resampler conv;
  AVFrame *frame = nullptr;
  AVPacket *pkt = nullptr;
  bool flushed = false;  // the decoder has been told that the input ended
  // What the progress estimate divides by: the stated duration in output
  // frames, else the input's size in bytes; 0 when unknown.
  int64_t expected_frames = 0;
  int64_t size_bytes = 0;
  // What tells a whole decoding from one that ended early: the duration the
  // audio stream states (else the container), and the packets lost on the way.
  double stream_s = 0.0;
  int64_t errors = 0;
};

namespace {

double stream_duration_s(const AVStream *st) {
  if (st->duration == AV_NOPTS_VALUE || st->duration < 1 || st->time_base.den == 0) return 0.0;
  return (double)st->duration * st->time_base.num / st->time_base.den;
}

int open_decoding(Decoder &d, const char *path) {
  if (input_open(path, &d.fmt) < 0 || stream_info(d.fmt, path) < 0) return -1;
  d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (d.stream < 0) {
    set_err("no audio stream in %s", path);
    return -1;
  }
  const AVCodecParameters *par = d.fmt->streams[d.stream]->codecpar;
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    set_err("no decoder for codec id %d", (int)par->codec_id);
    return -1;
  }
  d.dec = avcodec_alloc_context3(codec);
  if (!d.dec) {
    set_err("oom");
    return -1;
  }
  avcodec_parameters_to_context(d.dec, par);
  if (int rc = avcodec_open2(d.dec, codec, nullptr); rc < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(rc, reason, sizeof reason);
    set_err("decoder open failed");
    add_err_reason("%s", reason);
    return -1;
  }
  const int rate = d.dec->sample_rate < 1 ? SAMPLE_RATE : d.dec->sample_rate;
  if (resampler_setup(d.conv, &d.dec->ch_layout, d.dec->sample_fmt, rate) < 0) return -1;
  d.frame = av_frame_alloc();
  d.pkt = av_packet_alloc();
  if (!d.frame || !d.pkt) {
    set_err("oom");
    return -1;
  }
  // A duration so long that its frames overflow counts as none.
  double expected = stated_duration_s(d.fmt, d.fmt->streams[d.stream]) * SAMPLE_RATE;
  if (expected >= 1.0 && expected < 9e18) d.expected_frames = std::llround(expected);
  d.stream_s = stream_duration_s(d.fmt->streams[d.stream]);
  if (d.stream_s <= 0) d.stream_s = stated_duration_s(d.fmt, d.fmt->streams[d.stream]);
  // A PCM file cut short states its length only in its header.
  d.stream_s = std::max(d.stream_s, pcm_stated_duration_s(path, d.fmt->streams[d.stream]));
  if (d.fmt->pb) d.size_bytes = std::max<int64_t>(avio_size(d.fmt->pb), 0);
  return 0;
}

// Decodes the next frame into d.frame. Returns 1, 0 when the input has no
// frame left, -1 never (the media library's own failures end or skip, and
// are counted in d.errors).
int next_frame(Decoder &d) {
  for (;;) {
    const int received = avcodec_receive_frame(d.dec, d.frame);
    if (received == 0) return 1;
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) d.errors++;
    if (d.flushed) return 0;
    // A read error ends the input just as the end of the file does.
    for (;;) {
      if (int rc = av_read_frame(d.fmt, d.pkt); rc < 0) {
        if (rc != AVERROR_EOF) d.errors++;
        avcodec_send_packet(d.dec, nullptr);
        d.flushed = true;
        break;
      }
      if (d.pkt->stream_index != d.stream) {
        av_packet_unref(d.pkt);
        continue;
      }
      // A packet the decoder rejects is lost; decoding goes on with the next.
      if (avcodec_send_packet(d.dec, d.pkt) < 0) d.errors++;
      av_packet_unref(d.pkt);
      break;
    }
  }
}

// The resampler's refill: decodes the next frame and converts it.
int refill(void *self) {
  Decoder &d = *static_cast<Decoder *>(self);
  if (next_frame(d) == 0) return 0;
  AVFrame *f = d.frame;
  if (!resampler_fits(d.conv, &f->ch_layout, f->format) &&
      resampler_setup(d.conv, &f->ch_layout, f->format, d.conv.rate) < 0)
    return -1;
  if (resampler_convert(d.conv, const_cast<const uint8_t **>(f->extended_data), f->nb_samples) < 0)
    return -1;
  return 1;
}

}  // namespace

Decoder *decoder_open(const char *path) {
  Decoder *d = new (std::nothrow) Decoder;
  if (!d) {
    set_err("oom");
    return nullptr;
  }
  if (open_decoding(*d, path) < 0) {
    decoder_close(d);
    return nullptr;
  }
  return d;
}

int64_t decoder_read(Decoder *d, float *dst, int64_t max) {
  OM_STAGE_START(t_decode);
  int64_t done = resampler_read(d->conv, dst, max, refill, d);
  OM_STAGE_STOP(STAGE_DECODE, t_decode);
  return done;
}

double decoder_progress(const Decoder *d) {
  if (!d) return 0.0;
  if (d->expected_frames > 0)
    return progress_fraction((double)d->conv.total, (double)d->expected_frames);
  if (d->size_bytes > 0)
    return progress_fraction((double)avio_tell(d->fmt->pb), (double)d->size_bytes);
  return 0.0;
}

bool decoder_ended_early(const Decoder *d, char *text, std::size_t size) {
  if (!d || !d->flushed) return false;
  const double decoded_s = (double)d->conv.total / SAMPLE_RATE;
  const bool short_of_stated = d->stream_s - decoded_s > EARLY_END_SLACK_S;
  if (!short_of_stated && d->errors == 0) return false;
  const long long errors = d->errors;
  if (short_of_stated)
    std::snprintf(text, size,
                  "the input ended early: %.1f s of the %.1f s it states could be decoded; "
                  "the stems cover what was",
                  decoded_s, d->stream_s);
  else
    std::snprintf(text, size,
                  "%lld part%s of the input could not be decoded and %s skipped", errors,
                  errors == 1 ? "" : "s", errors == 1 ? "was" : "were");
  return true;
}

void decoder_close(Decoder *d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  resampler_free(d->conv);
  avcodec_free_context(&d->dec);
  input_close(&d->fmt);
  delete d;
}
