// JPEG: the start-of-image marker, then marker segments up to the first frame header (SOFn),
// which carries the size. Application segments (Exif, ICC profiles, thumbnails) may come first
// and be long, so the segments are walked by their lengths; scan data before a frame header, the
// end of the image, or a walk off the end of the bytes is an error.
#include <array>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 3> kSignature = {0xFF, 0xD8, 0xFF};

bool isFrameHeader(unsigned m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool isStandalone(unsigned m) {
  return m == 0x01 || (m >= 0xD0 && m <= 0xD7);  // TEM, RST0..RST7: no length field
}

bool recognises(std::span<const std::byte> head) { return startsWith(head, kSignature); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("jpeg: not a JPEG signature");
  const auto truncated = [] { return Error::New("jpeg: truncated header"); };
  size_t p = 2;
  for (;;) {
    if (p >= b.size()) return truncated();
    if (b[p] != std::byte{0xFF}) return Error::New("jpeg: damaged header (marker expected)");
    while (p < b.size() && b[p] == std::byte{0xFF}) ++p;  // fill bytes before a marker
    if (p >= b.size()) return truncated();
    const unsigned m = unsigned(b[p++]);
    if (isStandalone(m)) continue;
    if (m == 0x00 || m == 0xD8) return Error::New("jpeg: damaged header (unexpected marker)");
    if (m == 0xD9 || m == 0xDA) return Error::New("jpeg: damaged header (no frame header)");
    if (p + 2 > b.size()) return truncated();
    const size_t len = be16(b, p);
    if (len < 2) return Error::New("jpeg: damaged header (bad segment length)");
    if (isFrameHeader(m)) {
      if (len < 8) return Error::New("jpeg: damaged header (short frame header)");
      if (p + 8 > b.size()) return truncated();
      const uint32_t h = be16(b, p + 3), w = be16(b, p + 5);
      const unsigned components = unsigned(b[p + 7]);
      if (components == 0 || len != 8 + 3 * size_t(components)) {
        return Error::New("jpeg: damaged header (bad frame header)");
      }
      // A height of 0 defers it to a DNL marker after the first scan; such pictures are too rare
      // to be worth the walk through the scan data, and a size is needed now.
      if (w == 0 || h == 0) return Error::New("jpeg: damaged header (invalid dimensions)");
      return Header{"jpeg", int(w), int(h)};
    }
    p += len;
  }
}

}  // namespace

const Decoder& jpegDecoder() {
  static const Decoder d{"jpeg", recognises, decodeHeader, decodeJPEG};
  return d;
}

}  // namespace orva::picture::detail
