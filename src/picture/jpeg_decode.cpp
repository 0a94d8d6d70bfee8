#include <turbojpeg.h>

#include <memory>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {

namespace {

struct TjFree {
  void operator()(void* h) const { tjDestroy(h); }
};

Error tjError(tjhandle h) { return Error::New(fmt::format("jpeg: {}", tjGetErrorStr2(h))); }

// Whether an Adobe APP14 segment precedes the frame: Adobe's CMYK JPEGs (nearly all of them)
// store the channels inverted.
bool hasAdobeMarker(std::span<const std::byte> b) {
  size_t p = 2;
  while (p + 4 <= b.size() && b[p] == std::byte{0xFF}) {
    const unsigned m = unsigned(b[p + 1]);
    if (m == 0xDA || m == 0xD9) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) {
      p += m == 0xFF ? 1 : 2;
      continue;
    }
    const size_t len = be16(b, p + 2);
    if (m == 0xEE && len >= 7 && p + 9 <= b.size() && b[p + 4] == std::byte{'A'} &&
        b[p + 5] == std::byte{'d'} && b[p + 6] == std::byte{'o'} && b[p + 7] == std::byte{'b'} &&
        b[p + 8] == std::byte{'e'}) {
      return true;
    }
    p += 2 + len;
  }
  return false;
}

// The smallest DCT scale at which the picture is still at least the wanted size.
tjscalingfactor chooseScale(int w, int h, DecodeHint hint) {
  tjscalingfactor best{1, 1};
  if (hint.MinWidth <= 0 || hint.MinHeight <= 0) return best;
  for (const tjscalingfactor f : {tjscalingfactor{1, 2}, {1, 4}, {1, 8}}) {
    if (TJSCALED(w, f) >= hint.MinWidth && TJSCALED(h, f) >= hint.MinHeight) best = f;
  }
  return best;
}

}  // namespace

Expected<Picture> decodeJPEG(std::span<const std::byte> data, DecodeHint hint) {
  std::unique_ptr<void, TjFree> h(tjInitDecompress());
  if (!h) return Error::New("jpeg: cannot start the decoder");
  auto* buf = reinterpret_cast<const unsigned char*>(data.data());
  const auto len = static_cast<unsigned long>(data.size());
  int w = 0, ht = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h.get(), buf, len, &w, &ht, &subsamp, &colorspace) != 0) {
    return tjError(h.get());
  }
  if (w <= 0 || ht <= 0 || int64_t{w} * ht > kMaxDecodePixels) {
    return Error::New(fmt::format("jpeg: picture too large to decode: {}x{}", w, ht));
  }
  const tjscalingfactor f = chooseScale(w, ht, hint);
  Picture pic;
  pic.Width = TJSCALED(w, f);
  pic.Height = TJSCALED(ht, f);
  pic.Pixels.resize(size_t{4} * pic.Width * pic.Height);
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // Damaged data that libjpeg can recover from (a truncated scan, stray bytes) only warns; the
  // picture is then shown as far as it decodes, as viewers do.
  // A picture decoded smaller is resampled once more anyway, so the cheaper chroma upsampling
  // costs nothing visible there.
  const int flags = f.num == f.denom ? 0 : TJFLAG_FASTUPSAMPLE;
  if (tjDecompress2(h.get(), buf, len, pic.Pixels.data(), pic.Width, 0, pic.Height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0 &&
      tjGetErrorCode(h.get()) != TJERR_WARNING) {
    return tjError(h.get());
  }
  if (cmyk) {
    const bool inverted = hasAdobeMarker(data);
    uint8_t* p = pic.Pixels.data();
    for (size_t i = 0; i < pic.Pixels.size(); i += 4) {
      uint32_t c = p[i], m = p[i + 1], y = p[i + 2], k = p[i + 3];
      if (!inverted) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      p[i] = static_cast<uint8_t>((c * k + 127) / 255);
      p[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
      p[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
      p[i + 3] = 255;
    }
  }
  return pic;
}

}  // namespace orva::picture::detail
