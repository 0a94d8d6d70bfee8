// QOI: "qoif", the size as two big-endian 32-bit numbers, the channel count and the colour
// space, then a stream of one- to five-byte operations over a running pixel and a 64-entry table
// of recent colours, ended by seven zero bytes and a one.
#include <array>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 4> kMagic = {'q', 'o', 'i', 'f'};
constexpr size_t kHeader = 14;
// One byte of QOI_OP_RUN repeats a pixel at most 62 times: fewer bytes than that cannot hold
// the picture, which is refused before its pixels are allocated.
constexpr int64_t kMaxPixelsPerByte = 62;

bool recognises(std::span<const std::byte> b) { return startsWith(b, kMagic); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("qoi: not a QOI signature");
  if (b.size() < kHeader) return Error::New("qoi: truncated header");
  const uint32_t w = be32(b, 4), h = be32(b, 8);
  const unsigned channels = uint8_t(b[12]), space = uint8_t(b[13]);
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
    return Error::New(fmt::format("qoi: damaged header (size {}x{})", w, h));
  }
  if ((channels != 3 && channels != 4) || space > 1) {
    return Error::New("qoi: damaged header (channels or colour space)");
  }
  return Header{"qoi", int(w), int(h)};
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto h = decodeHeader(data);
  if (!h) return h.error();
  const int64_t n = int64_t{h->Width} * h->Height;
  if (n > pixelLimit(hint)) return beyondPixelLimit("qoi", h->Width, h->Height);
  if (n / kMaxPixelsPerByte > static_cast<int64_t>(data.size())) {
    return Error::New(
        fmt::format("qoi: {} bytes cannot hold a {}x{} picture", data.size(), h->Width, h->Height));
  }
  Picture pic = blankPicture(h->Width, h->Height);
  std::array<std::array<uint8_t, 4>, 64> seen{};
  std::array<uint8_t, 4> px{0, 0, 0, 255};
  size_t p = kHeader;
  int run = 0;
  uint8_t* out = pic.Pixels.data();
  for (int64_t i = 0; i < n; ++i) {
    if ((i & 0xFFFFF) == 0) {
      if (Error e = hintEnded(hint)) return e;
    }
    if (run > 0) {
      --run;
    } else {
      if (p >= data.size()) return Error::New("qoi: truncated pixel data");
      const unsigned b1 = uint8_t(data[p++]);
      if (b1 == 0xFE || b1 == 0xFF) {  // QOI_OP_RGB, QOI_OP_RGBA
        const size_t k = b1 == 0xFE ? 3 : 4;
        if (data.size() - p < k) return Error::New("qoi: truncated pixel data");
        for (size_t c = 0; c < k; ++c) px[c] = uint8_t(data[p + c]);
        p += k;
      } else {
        switch (b1 >> 6) {
          case 0:  // QOI_OP_INDEX
            px = seen[b1 & 63];
            break;
          case 1:  // QOI_OP_DIFF
            px[0] = uint8_t(px[0] + ((b1 >> 4) & 3) - 2);
            px[1] = uint8_t(px[1] + ((b1 >> 2) & 3) - 2);
            px[2] = uint8_t(px[2] + (b1 & 3) - 2);
            break;
          case 2: {  // QOI_OP_LUMA
            if (p >= data.size()) return Error::New("qoi: truncated pixel data");
            const unsigned b2 = uint8_t(data[p++]);
            const int dg = int(b1 & 63) - 32;
            px[0] = uint8_t(px[0] + dg - 8 + int((b2 >> 4) & 15));
            px[1] = uint8_t(px[1] + dg);
            px[2] = uint8_t(px[2] + dg - 8 + int(b2 & 15));
            break;
          }
          default:  // QOI_OP_RUN
            run = int(b1 & 63);
        }
      }
      seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
    }
    out[0] = px[0];
    out[1] = px[1];
    out[2] = px[2];
    out[3] = px[3];
    out += 4;
  }
  premultiply(pic.Pixels);
  return pic;
}

}  // namespace

const Decoder& qoiDecoder() {
  static const Decoder d{"qoi", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
