// The reader of audio and video files over ffmpeg's libraries (picture/media_reader.h). The
// libraries parse whatever the file holds, so everything they do runs in a bounded child
// (picture/bounded.h): the child opens the file once, answers the facts first, then the picture,
// and this process trusts neither answer further than its size and its limits.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orva/picture/resample.h"
#include "picture/bounded.h"
#include "picture/decode.h"
#include "picture/loaded.h"
#include "picture/media_reader.h"

namespace orva::picture::detail {
namespace {

#define ORVA_AVUTIL(X) \
  X(av_log_set_level)  \
  X(av_dict_set)       \
  X(av_dict_free)      \
  X(av_strerror)       \
  X(av_frame_alloc)    \
  X(av_frame_free)     \
  X(av_get_media_type_string)
#define ORVA_AVCODEC(X)            \
  X(avcodec_find_decoder)          \
  X(avcodec_alloc_context3)        \
  X(avcodec_free_context)          \
  X(avcodec_parameters_to_context) \
  X(avcodec_open2)                 \
  X(avcodec_send_packet)           \
  X(avcodec_receive_frame)         \
  X(avcodec_descriptor_get)        \
  X(av_packet_alloc)               \
  X(av_packet_free)                \
  X(av_packet_unref)
#define ORVA_SWSCALE(X) \
  X(sws_getContext)     \
  X(sws_scale)          \
  X(sws_freeContext)
#define ORVA_AVFORMAT(X)       \
  X(avformat_open_input)       \
  X(avformat_find_stream_info) \
  X(avformat_close_input)      \
  X(avformat_seek_file)        \
  X(av_read_frame)

struct AV {
  ORVA_AVUTIL(ORVA_LOADED_MEMBER)
  ORVA_AVCODEC(ORVA_LOADED_MEMBER)
  ORVA_SWSCALE(ORVA_LOADED_MEMBER)
  ORVA_AVFORMAT(ORVA_LOADED_MEMBER)
};

Expected<AV> loadAV(const std::string& avformat) {
  AV t;
  // In the order they stand on one another, the container library last.
  {
    auto lib = LoadedLibrary::Open(ORVA_LIBAVUTIL_SONAME);
    if (!lib) return lib.error();
    LoadedLibrary& l = *lib;
    ORVA_AVUTIL(ORVA_LOADED_TAKE)
    if (Error e = l.Missing()) return e;
  }
  {
    auto lib = LoadedLibrary::Open(ORVA_LIBAVCODEC_SONAME);
    if (!lib) return lib.error();
    LoadedLibrary& l = *lib;
    ORVA_AVCODEC(ORVA_LOADED_TAKE)
    if (Error e = l.Missing()) return e;
  }
  {
    auto lib = LoadedLibrary::Open(ORVA_LIBSWSCALE_SONAME);
    if (!lib) return lib.error();
    LoadedLibrary& l = *lib;
    ORVA_SWSCALE(ORVA_LOADED_TAKE)
    if (Error e = l.Missing()) return e;
  }
  auto lib = LoadedLibrary::Open(avformat.c_str());
  if (!lib) return lib.error();
  LoadedLibrary& l = *lib;
  ORVA_AVFORMAT(ORVA_LOADED_TAKE)
  if (Error e = l.Missing()) return e;
  return t;
}

// The table for `avformat`: this build's is loaded once and kept; another name (which only a
// host's own setting gives) is looked up again each time, which the dynamic linker answers from
// what it has loaded.
Expected<AV> tableFor(const std::string& avformat) {
  static const Expected<AV> ours = loadAV(ORVA_LIBAVFORMAT_SONAME);
  if (avformat == ORVA_LIBAVFORMAT_SONAME) return ours;
  return loadAV(avformat);
}

// The whole read, frame included, stays well within this on top of the copy of this process:
// the largest frame allowed (200 MB as RGBA, less as the decoder's planes) and the libraries'
// buffers.
constexpr int64_t kReadMemory = int64_t{1} << 30;
constexpr size_t kMaxMessage = 4096;
constexpr size_t kMaxFacts = size_t{1} << 20;
constexpr uint32_t kMaxStreams = 4096;
constexpr size_t kMaxText = 256;
// An embedded cover larger than this is not one to show.
constexpr size_t kMaxCover = size_t{16} << 20;

enum : char { kFacts = 'F', kFrame = 'P', kCover = 'C', kNone = 'N', kFailed = 'E' };
constexpr uint32_t kKindTooManyPixels = 1;

void putI64(std::string& s, int64_t v) {
  putU32(s, static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
  putU32(s, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
void putText(std::string& s, std::string_view t) {
  t = t.substr(0, kMaxText);
  putU32(s, static_cast<uint32_t>(t.size()));
  s += t;
}

// Reads the facts' encoding, refusing anything that is not exactly one.
class FactsReader {
 public:
  explicit FactsReader(std::string_view b) : b_(b) {}
  bool u32(uint32_t& v) {
    if (b_.size() < 4) return false;
    v = getU32(b_.data());
    b_.remove_prefix(4);
    return true;
  }
  bool i64(int64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!u32(lo) || !u32(hi)) return false;
    v = static_cast<int64_t>((uint64_t{hi} << 32) | lo);
    return true;
  }
  bool text(std::string& v) {
    uint32_t n = 0;
    if (!u32(n) || n > kMaxText || n > b_.size()) return false;
    v.assign(b_.substr(0, n));
    b_.remove_prefix(n);
    return true;
  }
  bool done() const { return b_.empty(); }

 private:
  std::string_view b_;
};

}  // namespace

std::string encodeFacts(const MediaFacts& f) {
  std::string s;
  putU32(s, f.DurationMicros ? 1 : 0);
  putI64(s, f.DurationMicros.value_or(0));
  putI64(s, f.Bitrate);
  putU32(s, static_cast<uint32_t>(f.Streams.size()));
  for (const MediaStream& st : f.Streams) {
    putText(s, st.CodecType);
    putText(s, st.CodecName);
    putI64(s, st.SampleRate);
    putI64(s, st.Channels);
    putI64(s, st.Width);
    putI64(s, st.Height);
  }
  return s;
}

std::optional<MediaFacts> decodeFacts(std::string_view b) {
  FactsReader r(b);
  MediaFacts f;
  uint32_t hasDuration = 0, n = 0;
  int64_t duration = 0;
  if (!r.u32(hasDuration) || !r.i64(duration) || !r.i64(f.Bitrate) || !r.u32(n) ||
      n > kMaxStreams) {
    return std::nullopt;
  }
  if (hasDuration != 0) f.DurationMicros = duration;
  f.Streams.resize(n);
  for (MediaStream& st : f.Streams) {
    if (!r.text(st.CodecType) || !r.text(st.CodecName) || !r.i64(st.SampleRate) ||
        !r.i64(st.Channels) || !r.i64(st.Width) || !r.i64(st.Height)) {
      return std::nullopt;
    }
  }
  if (!r.done()) return std::nullopt;
  return f;
}

namespace {

bool tooManyPixels(int64_t w, int64_t h) {
  // Each side alone first: a header's numbers may be anything, and their product overflow.
  return w > MaxPixels || h > MaxPixels || w * h > MaxPixels;
}

// The largest size within the box with the picture's proportions, never larger than it is.
std::pair<int, int> fitted(int w, int h, int boxW, int boxH) {
  const double s = std::min({1.0, double(boxW) / w, double(boxH) / h});
  return {std::clamp(static_cast<int>(std::lround(w * s)), 1, std::min(w, boxW)),
          std::clamp(static_cast<int>(std::lround(h * s)), 1, std::min(h, boxH))};
}

// The child's side: everything ffmpeg does happens here.
class ChildRead {
 public:
  ChildRead(const AV& t, int fd) : t_(t), fd_(fd) {}
  ~ChildRead() {
    if (frame_ != nullptr) t_.av_frame_free(&frame_);
    if (packet_ != nullptr) t_.av_packet_free(&packet_);
    if (codec_ != nullptr) t_.avcodec_free_context(&codec_);
    if (format_ != nullptr) t_.avformat_close_input(&format_);
  }
  ChildRead(const ChildRead&) = delete;
  ChildRead& operator=(const ChildRead&) = delete;

  int run(const std::string& path, const MediaAsk& ask) {
    // Nothing the libraries say about a crafted file is worth formatting.
    t_.av_log_set_level(AV_LOG_QUIET);
    AVDictionary* opts = nullptr;
    // The file and nothing else: a playlist or a reference inside the file opens no other
    // protocol (no network, no pipe).
    t_.av_dict_set(&opts, "protocol_whitelist", "file", 0);
    t_.av_dict_set(&opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    // "file:" keeps a name such as "concat:a|b" a file name.
    const std::string url = "file:" + path;
    int r = t_.avformat_open_input(&format_, url.c_str(), nullptr, &opts);
    t_.av_dict_free(&opts);
    if (r < 0) return fail(fmt::format("cannot read the file ({})", why(r)));
    // One decoding thread for the frames the search decodes too: the streams' facts do not
    // depend on it, and starting a thread for every processor costs more than those frames.
    std::vector<AVDictionary*> streamOpts(format_->nb_streams, nullptr);
    for (AVDictionary*& d : streamOpts) t_.av_dict_set(&d, "threads", "1", 0);
    r = t_.avformat_find_stream_info(format_, streamOpts.empty() ? nullptr : streamOpts.data());
    for (AVDictionary*& d : streamOpts) t_.av_dict_free(&d);
    if (r < 0) {
      return fail(fmt::format("cannot read the file's streams ({})", why(r)));
    }
    std::string facts(1, kFacts);
    const std::string body = encodeFacts(factsOf());
    putU32(facts, static_cast<uint32_t>(body.size()));
    facts += body;
    if (!sendAll(fd_, facts.data(), facts.size())) return 1;
    if (!ask.Picture) return 0;
    return picture(ask);
  }

 private:
  std::string why(int err) const {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (t_.av_strerror(err, buf, sizeof buf) < 0) return fmt::format("error {}", err);
    return buf;
  }

  int fail(const std::string& message, uint32_t kinds = 0) {
    std::string m(1, kFailed);
    putU32(m, kinds);
    m += message.substr(0, kMaxMessage);
    return sendAll(fd_, m.data(), m.size()) ? 0 : 1;
  }

  MediaFacts factsOf() const {
    MediaFacts f;
    if (format_->duration != AV_NOPTS_VALUE) f.DurationMicros = format_->duration;
    f.Bitrate = format_->bit_rate > 0 ? format_->bit_rate : 0;
    const unsigned n = std::min<unsigned>(format_->nb_streams, kMaxStreams);
    for (unsigned i = 0; i < n; ++i) {
      const AVCodecParameters* par = format_->streams[i]->codecpar;
      MediaStream s;
      if (const char* type = t_.av_get_media_type_string(par->codec_type)) s.CodecType = type;
      if (const AVCodecDescriptor* d = t_.avcodec_descriptor_get(par->codec_id)) {
        s.CodecName = d->name;
      }
      if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        s.SampleRate = par->sample_rate;
        s.Channels = par->ch_layout.nb_channels;
      } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        s.Width = par->width;
        s.Height = par->height;
      }
      f.Streams.push_back(std::move(s));
    }
    return f;
  }

  int picture(const MediaAsk& ask) {
    int vi = -1;
    for (unsigned i = 0; i < format_->nb_streams && vi < 0; ++i) {
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) vi = static_cast<int>(i);
    }
    if (vi < 0) {
      const char none = kNone;
      return sendAll(fd_, &none, 1) ? 0 : 1;
    }
    AVStream* st = format_->streams[vi];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
      const AVPacket& pic = st->attached_pic;
      if (pic.data == nullptr || pic.size <= 0) return fail("the cover is empty");
      if (static_cast<size_t>(pic.size) > kMaxCover) return fail("the cover is too large");
      std::string m(1, kCover);
      putU32(m, static_cast<uint32_t>(pic.size));
      return sendAll(fd_, m.data(), m.size()) &&
                     sendAll(fd_, pic.data, static_cast<size_t>(pic.size))
                 ? 0
                 : 1;
    }
    const AVCodecParameters* par = st->codecpar;
    if (tooManyPixels(par->width, par->height)) return refuseSize(par->width, par->height);
    const AVCodec* dec = t_.avcodec_find_decoder(par->codec_id);
    if (dec == nullptr) return fail("no decoder for the video's codec");
    codec_ = t_.avcodec_alloc_context3(dec);
    if (codec_ == nullptr || t_.avcodec_parameters_to_context(codec_, par) < 0) {
      return fail("cannot set up the video's decoder");
    }
    // One thread: the threads a decoder starts, each decoding frames ahead, cost more than the
    // one frame wanted.
    codec_->thread_count = 1;
    codec_->max_pixels = MaxPixels;
    if (int r = t_.avcodec_open2(codec_, dec, nullptr); r < 0) {
      return fail(fmt::format("cannot open the video's decoder ({})", why(r)));
    }
    // Only the video stream's packets are wanted.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != vi) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    // The key frame at or before a tenth of the length: past a black or titled opening, and
    // taken as it is, without decoding the frames after it. Where the seek fails, the first
    // frame.
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      int64_t at = format_->duration / 10;
      if (format_->start_time != AV_NOPTS_VALUE) at += format_->start_time;
      (void)t_.avformat_seek_file(format_, -1, INT64_MIN, at, at, 0);
    }
    packet_ = t_.av_packet_alloc();
    frame_ = t_.av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return fail("out of memory");
    bool got = false;
    bool flushed = false;
    while (!got && !flushed) {
      if (t_.av_read_frame(format_, packet_) < 0) {
        // The end: what the decoder still holds.
        (void)t_.avcodec_send_packet(codec_, nullptr);
        flushed = true;
      } else {
        // A damaged packet is passed over, as players do.
        if (packet_->stream_index == vi) (void)t_.avcodec_send_packet(codec_, packet_);
        t_.av_packet_unref(packet_);
      }
      got = t_.avcodec_receive_frame(codec_, frame_) == 0;
    }
    if (!got) return fail("no frame in the video");
    return scaled(ask);
  }

  int refuseSize(int64_t w, int64_t h) {
    return fail(fmt::format("a {}x{} video frame is beyond the pixel limit", w, h),
                kKindTooManyPixels);
  }

  int scaled(const MediaAsk& ask) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0) return fail("the frame has no size");
    if (tooManyPixels(w, h)) return refuseSize(w, h);
    const auto [tw, th] = fitted(w, h, std::max(ask.BoxWidth, 1), std::max(ask.BoxHeight, 1));
    SwsContext* sws = t_.sws_getContext(w, h, static_cast<AVPixelFormat>(frame_->format), tw, th,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) return fail("cannot convert the frame's pixels");
    std::unique_ptr<SwsContext, decltype(t_.sws_freeContext)> own(sws, t_.sws_freeContext);
    Picture out = blankPicture(tw, th);
    uint8_t* dst[4] = {out.Pixels.data(), nullptr, nullptr, nullptr};
    int stride[4] = {tw * 4, 0, 0, 0};
    if (t_.sws_scale(sws, frame_->data, frame_->linesize, 0, h, dst, stride) != th) {
      return fail("cannot convert the frame's pixels");
    }
    premultiply(out.Pixels);
    std::string head(1, kFrame);
    putU32(head, static_cast<uint32_t>(tw));
    putU32(head, static_cast<uint32_t>(th));
    return sendAll(fd_, head.data(), head.size()) &&
                   sendAll(fd_, out.Pixels.data(), out.Pixels.size())
               ? 0
               : 1;
  }

  const AV& t_;
  int fd_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The cover's bytes decoded by orva's own decoders, fitted into the box.
Expected<Picture> coverPicture(std::span<const std::byte> bytes, const MediaAsk& ask) {
  const Decoder* dec = Find(bytes);
  if (dec == nullptr || dec->Decode == nullptr) {
    return Error::New("the cover is not a picture in a format orva reads");
  }
  auto header = DecodeHeader(bytes);
  if (!header) return Wrap("cover", header.error());
  if (tooManyPixels(header->Width, header->Height)) {
    return beyondPixelLimit("cover", header->Width, header->Height);
  }
  const int boxW = std::max(ask.BoxWidth, 1), boxH = std::max(ask.BoxHeight, 1);
  const auto [tw, th] = fitted(std::max(header->Width, 1), std::max(header->Height, 1), boxW, boxH);
  auto pic = dec->Decode(
      bytes, DecodeHint{.MinWidth = tw, .MinHeight = th, .MaxPixels = MaxPixels, .Ctx = ask.Ctx});
  if (!pic) return Wrap("cover", pic.error());
  const auto [fw, fh] = fitted(pic->Width, pic->Height, boxW, boxH);
  if (fw != pic->Width || fh != pic->Height) return Resample(*pic, fw, fh);
  return std::move(*pic);
}

}  // namespace

const char* mediaLibraryName() { return ORVA_LIBAVFORMAT_SONAME; }

Error loadMediaLibraries(const std::string& avformat) {
  auto t = tableFor(avformat);
  return t ? Error{} : t.error();
}

Expected<MediaRead> readMedia(const std::string& avformat, const std::string& path,
                              const MediaAsk& ask) {
  auto table = tableFor(avformat);
  if (!table) return table.error();
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) return Error::New(fmt::format("{}: {}", path, ec.message()));
  const AV& t = *table;
  auto child = BoundedChild::Start({"media file", "reading it", "reader", "an answer"}, ask.Ctx,
                                   ask.Time, kReadMemory, [&](int fd) {
                                     try {
                                       return ChildRead(t, fd).run(abs, ask);
                                     } catch (...) {
                                       return 1;
                                     }
                                   });
  if (!child) return child.error();
  using Wait = BoundedChild::Wait;

  // A failure message: its kinds and its text.
  auto failure = [&](Error& out) -> Wait {
    char kinds[4];
    if (Wait w = child->read(kinds, 4); w != Wait::Ready) return w;
    std::string message = child->readRest(kMaxMessage);
    if (message.empty()) message = "cannot read the file";
    message = "media file: " + message;
    out = (getU32(kinds) & kKindTooManyPixels) != 0
              ? Error::Wrap(std::move(message), {ErrTooManyPixels})
              : Error::New(std::move(message));
    return Wait::Ready;
  };

  char kind = 0;
  if (Wait w = child->read(&kind, 1); w != Wait::Ready) return child->failed(w);
  if (kind == kFailed) {
    Error e;
    if (Wait w = failure(e); w != Wait::Ready) return child->failed(w);
    (void)child->finish();
    return e;
  }
  char size[4];
  if (kind != kFacts) return child->failed(Wait::Closed);
  if (Wait w = child->read(size, 4); w != Wait::Ready) return child->failed(w);
  const uint32_t n = getU32(size);
  if (n > kMaxFacts) return child->failed(Wait::Closed);
  std::string body(n, '\0');
  if (Wait w = child->read(body.data(), n); w != Wait::Ready) return child->failed(w);
  auto facts = decodeFacts(body);
  if (!facts) return child->failed(Wait::Closed);

  MediaRead out;
  out.Facts = std::move(*facts);
  out.HasPictureStream = std::any_of(out.Facts.Streams.begin(), out.Facts.Streams.end(),
                                     [](const MediaStream& s) { return s.CodecType == "video"; });
  if (!ask.Picture) {
    if (Error e = child->finish()) return e;
    return out;
  }
  // From here on a failure costs the picture only: the facts stand.
  auto noPicture = [&](Wait w) -> Expected<MediaRead> {
    const bool ended = ask.Ctx != nullptr && ask.Ctx->Err();
    out.ImageErr = child->failed(w);
    out.ImageErrAboutFile = !ended && w == Wait::Closed;
    return std::move(out);
  };
  if (Wait w = child->read(&kind, 1); w != Wait::Ready) return noPicture(w);
  switch (kind) {
    case kNone:
      if (Error e = child->finish()) return e;
      out.HasPictureStream = false;
      return out;
    case kFailed: {
      if (Wait w = failure(out.ImageErr); w != Wait::Ready) return noPicture(w);
      out.ImageErrAboutFile = true;
      if (Error e = child->finish()) return e;
      return out;
    }
    case kCover: {
      if (Wait w = child->read(size, 4); w != Wait::Ready) return noPicture(w);
      const uint32_t len = getU32(size);
      if (len == 0 || len > kMaxCover) return noPicture(Wait::Closed);
      std::string bytes(len, '\0');
      if (Wait w = child->read(bytes.data(), len); w != Wait::Ready) return noPicture(w);
      if (Error e = child->finish()) return e;
      auto pic = coverPicture(std::as_bytes(std::span(bytes.data(), bytes.size())), ask);
      if (pic) {
        out.Image = std::move(*pic);
      } else {
        out.ImageErr = pic.error();
        out.ImageErrAboutFile = !(ask.Ctx != nullptr && ask.Ctx->Err());
      }
      return out;
    }
    case kFrame: {
      if (Wait w = child->read(size, 4); w != Wait::Ready) return noPicture(w);
      char second[4];
      if (Wait w = child->read(second, 4); w != Wait::Ready) return noPicture(w);
      const uint32_t w = getU32(size), h = getU32(second);
      // The child is trusted no more than the bytes it read: the size must be one the box allows.
      if (w == 0 || h == 0 || w > uint32_t(std::max(ask.BoxWidth, 1)) ||
          h > uint32_t(std::max(ask.BoxHeight, 1)) || tooManyPixels(w, h)) {
        (void)child->finish();
        out.ImageErr =
            Error::New(fmt::format("media file: the reader answered a {}x{} frame", w, h));
        return out;
      }
      Picture pic = blankPicture(int(w), int(h));
      if (Wait r = child->read(pic.Pixels.data(), pic.Pixels.size()); r != Wait::Ready) {
        return noPicture(r);
      }
      auto reader = child->finishLater();
      if (!reader) return reader.error();
      out.Reader = std::move(*reader);
      out.Image = std::move(pic);
      return out;
    }
    default:
      return noPicture(Wait::Closed);
  }
}

}  // namespace orva::picture::detail
