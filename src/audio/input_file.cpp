// Opening an input: a local file read by the demuxer that fits its content,
// and nothing the file names. A service that hands a user's file name to the
// library must not be made to fetch a URL or read other files through it.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/audio.h"
#include "frame/frame.h"

namespace {

// Demuxers that open further files or URLs of their own: playlists, lists
// of files, manifests, image sequences, stream descriptions and scripts.
// Those that open their input themselves (AVFMT_NOFILE) are refused too.
constexpr std::string_view OPENS_OTHER_FILES[] = {
    "hls", "applehttp", "dash", "concat",   "image2",
    "imf", "sdp",       "rtp",  "avisynth", "vapoursynth",
};

constexpr char NOT_LOCAL[] = "not a local file";
constexpr char OPENS_OTHERS[] = "playlists and lists that open other files are not read";

bool opens_other_files(const AVInputFormat *format) {
  if (format->flags & AVFMT_NOFILE) return true;
  // A demuxer may go by several comma-separated names.
  std::string_view names = format->name;
  while (!names.empty()) {
    std::string_view name = names.substr(0, names.find(','));
    for (std::string_view refused : OPENS_OTHER_FILES)
      if (name == refused) return true;
    names.remove_prefix(std::min(names.size(), name.size() + 1));
  }
  return false;
}

// "scheme:..." with a scheme of two characters or more, as URLs and FFmpeg's
// protocols are written (one letter is a drive on some systems).
bool looks_like_url(const char *path) {
  const char *p = path;
  if (!std::isalpha((unsigned char)*p)) return false;
  while (std::isalnum((unsigned char)*p) || *p == '+' || *p == '-' || *p == '.') p++;
  return *p == ':' && p - path >= 2;
}

// Everything the demuxer could open besides the input itself is refused.
int refuse_nested_open(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
  return AVERROR(EPERM);
}

int fail(const char *path, const char *reason) {
  set_err("cannot open %s", path);
  add_err_reason("%s", reason);
  return -1;
}

int fail_av(const char *path, int code) {
  char reason[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(code, reason, sizeof reason);
  return fail(path, reason);
}

// Options that keep every open on the file protocol alone.
struct LocalOnly {
  AVDictionary *dict = nullptr;
  LocalOnly() { av_dict_set(&dict, "protocol_whitelist", "file", 0); }
  ~LocalOnly() { av_dict_free(&dict); }
  LocalOnly(const LocalOnly &) = delete;
  LocalOnly &operator=(const LocalOnly &) = delete;
};

// Why path cannot be a local input before anything opens it, or null.
const char *reason_before_open(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    // A name that exists is a file, whatever it looks like.
    if (errno == ENOENT && looks_like_url(path)) return NOT_LOCAL;
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISREG(st.st_mode) && st.st_size == 0) return "the file is empty";
  return nullptr;
}

}  // namespace

int input_open(const char *path, AVFormatContext **out) {
  *out = nullptr;
  if (const char *reason = reason_before_open(path)) return fail(path, reason);
  // The file protocol named outright: a local name with a colon in it is
  // not taken for a protocol.
  const std::string url = std::string("file:") + path;
  AVIOContext *pb = nullptr;
  {
    LocalOnly options;
    if (int rc = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &options.dict); rc < 0)
      return fail_av(path, rc);
  }
  // The demuxer is chosen here, before it reads anything: a list is refused
  // before it can open what it names.
  const AVInputFormat *format = nullptr;
  const int score = av_probe_input_buffer2(pb, &format, path, nullptr, 0, 0);
  if (score < 0) {
    avio_closep(&pb);
    return fail_av(path, score);
  }
  if (opens_other_files(format)) {
    avio_closep(&pb);
    return fail(path, OPENS_OTHERS);
  }
  AVFormatContext *fmt = avformat_alloc_context();
  if (!fmt) {
    avio_closep(&pb);
    set_err("oom");
    return -1;
  }
  fmt->pb = pb;
  fmt->io_open = refuse_nested_open;
  LocalOnly options;
  if (int rc = avformat_open_input(&fmt, path, format, &options.dict); rc < 0) {
    // The context is gone; the input, opened here, is not.
    avio_closep(&pb);
    // A demuxer guessed from the name alone that cannot read the content
    // says little about why (often "Invalid argument"): the content is not
    // what the name claims.
    return fail_av(path, score < AVPROBE_SCORE_RETRY ? AVERROR_INVALIDDATA : rc);
  }
  *out = fmt;
  return 0;
}

int stream_info(AVFormatContext *fmt, const char *path) {
  if (int rc = avformat_find_stream_info(fmt, nullptr); rc < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(rc, reason, sizeof reason);
    set_err("no stream info for %s", path);
    add_err_reason("%s", reason);
    return -1;
  }
  return 0;
}

void input_close(AVFormatContext **fmt) {
  if (!*fmt) return;
  AVIOContext *pb = (*fmt)->pb;
  avformat_close_input(fmt);
  avio_closep(&pb);
}
