// WebP pictures, registered by this library so that in every process linking it a WebP head
// counts as a picture (for the preview's classification as much as for drawing).
#include <webp/decode.h>

#include <cstring>

#include <fmt/format.h>

#include "orva/picture/registry.h"

namespace orva::inlay {

namespace {

bool recognises(std::span<const std::byte> b) {
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
         std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

Expected<picture::Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("webp: not a WebP signature");
  int w = 0, h = 0;
  if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &w, &h)) {
    return Error::New("webp: damaged or truncated header");
  }
  return picture::Header{"webp", w, h};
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

Expected<picture::Picture> decode(std::span<const std::byte> data, picture::DecodeHint hint) {
  const auto* buf = reinterpret_cast<const uint8_t*>(data.data());
  Config cfg;
  if (VP8StatusCode s = WebPGetFeatures(buf, data.size(), &cfg.c.input); s != VP8_STATUS_OK) {
    return Error::New(fmt::format("webp: {}", statusText(s)));
  }
  if (cfg.c.input.has_animation) return Error::New("webp: animated pictures are not supported");
  const int w = cfg.c.input.width, h = cfg.c.input.height;
  if (w <= 0 || h <= 0 || int64_t{w} * h > (int64_t{1} << 28)) {
    return Error::New(fmt::format("webp: bad size {}x{}", w, h));
  }
  picture::Picture pic;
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

const bool registered = [] {
  picture::Register(picture::Decoder{"webp", recognises, decodeHeader, decode});
  return true;
}();

}  // namespace

}  // namespace orva::inlay

// Named in the library's link interface (--undefined), so the linker always keeps this file and
// with it the registration above, even in programs that call nothing in it.
extern "C" int orva_inlay_webp_registered() { return orva::inlay::registered ? 1 : 0; }
