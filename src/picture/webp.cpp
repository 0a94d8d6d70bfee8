// WebP: a RIFF container whose form type is WEBP. The header size comes from libwebp's own
// reading of the first chunk (VP8, VP8L or VP8X); a still picture is decoded, and scaled while
// decoded when a smaller size is wanted; an animation gives its first frame on its canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {

namespace {

bool recognises(std::span<const std::byte> b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("webp: not a WebP signature");
  int w = 0, h = 0;
  if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &w, &h)) {
    return Error::New("webp: damaged or truncated header");
  }
  return Header{"webp", w, h};
}

const char* statusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated data";
    default:
      return "cannot decode";
  }
}

// Owns the decoder's output buffer.
struct Config {
  WebPDecoderConfig c;
  Config() { WebPInitDecoderConfig(&c); }
  ~Config() { WebPFreeDecBuffer(&c.output); }
};

struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct IteratorRelease {
  void operator()(WebPIterator* it) const { WebPDemuxReleaseIterator(it); }
};

// The first frame of an animation, on its canvas (what the frame does not cover stays
// transparent). Later frames are not decoded.
Expected<Picture> firstFrame(std::span<const std::byte> data) {
  WebPData whole{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&whole));
  if (!demux) return Error::New("webp: damaged animation");
  const int cw = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const int ch = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  if (cw <= 0 || ch <= 0 || int64_t{cw} * ch > kMaxDecodePixels) {
    return Error::New(fmt::format("webp: bad canvas size {}x{}", cw, ch));
  }
  WebPIterator it{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) return Error::New("webp: animation without frames");
  std::unique_ptr<WebPIterator, IteratorRelease> release(&it);
  if (it.x_offset < 0 || it.y_offset < 0 || it.width <= 0 || it.height <= 0 ||
      it.x_offset + it.width > cw || it.y_offset + it.height > ch) {
    return Error::New("webp: damaged animation frame");
  }
  Picture pic{cw, ch, std::vector<uint8_t>(size_t{4} * cw * ch, 0)};
  Config cfg;
  cfg.c.output.colorspace = MODE_rgbA;
  cfg.c.output.is_external_memory = 1;
  const size_t start = size_t{4} * (size_t{1} * it.y_offset * cw + it.x_offset);
  cfg.c.output.u.RGBA.rgba = pic.Pixels.data() + start;
  cfg.c.output.u.RGBA.stride = 4 * cw;
  cfg.c.output.u.RGBA.size = pic.Pixels.size() - start;
  if (VP8StatusCode s = WebPDecode(it.fragment.bytes, it.fragment.size, &cfg.c);
      s != VP8_STATUS_OK) {
    return Error::New(fmt::format("webp: {}", statusText(s)));
  }
  return pic;
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  const auto* buf = reinterpret_cast<const uint8_t*>(data.data());
  Config cfg;
  if (VP8StatusCode s = WebPGetFeatures(buf, data.size(), &cfg.c.input); s != VP8_STATUS_OK) {
    return Error::New(fmt::format("webp: {}", statusText(s)));
  }
  if (cfg.c.input.has_animation) return firstFrame(data);
  const int w = cfg.c.input.width, h = cfg.c.input.height;
  if (w <= 0 || h <= 0 || int64_t{w} * h > kMaxDecodePixels) {
    return Error::New(fmt::format("webp: bad size {}x{}", w, h));
  }
  Picture pic;
  pic.Width = w;
  pic.Height = h;
  // libwebp resamples while decoding (area averaging, cheaper than decoding the whole picture
  // and shrinking it afterwards), so a smaller wanted size is decoded directly.
  if (hint.MinWidth > 0 && hint.MinHeight > 0 && hint.MinWidth <= w && hint.MinHeight <= h &&
      (hint.MinWidth < w || hint.MinHeight < h)) {
    cfg.c.options.use_scaling = 1;
    cfg.c.options.scaled_width = hint.MinWidth;
    cfg.c.options.scaled_height = hint.MinHeight;
    pic.Width = hint.MinWidth;
    pic.Height = hint.MinHeight;
  }
  pic.Pixels.resize(size_t{4} * pic.Width * pic.Height);
  cfg.c.output.colorspace = MODE_rgbA;  // premultiplied
  cfg.c.output.is_external_memory = 1;
  cfg.c.output.u.RGBA.rgba = pic.Pixels.data();
  cfg.c.output.u.RGBA.stride = 4 * pic.Width;
  cfg.c.output.u.RGBA.size = pic.Pixels.size();
  if (VP8StatusCode s = WebPDecode(buf, data.size(), &cfg.c); s != VP8_STATUS_OK) {
    return Error::New(fmt::format("webp: {}", statusText(s)));
  }
  return pic;
}

}  // namespace

const Decoder& webpDecoder() {
  static const Decoder d{"webp", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
