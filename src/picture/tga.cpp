// TGA (Truevision): an 18-byte header, an identification field, a colour map, and pixels as
// colour-map indexes, true colour (BGR, BGRA or 5-5-5) or grey, each optionally run-length
// encoded. There is no signature, so a head counts as TGA only when every header field holds a
// value the format allows, and the registry tries it after every format that has one.
#include <array>
#include <optional>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr size_t kHeader = 18;
// A run packet repeats one pixel at most 128 times.
constexpr int64_t kMaxPixelsPerByte = 128;

// Header fields in file order, handed out by layoutOf only once they have passed its checks, so
// decode relies on their ranges.
struct Layout {
  unsigned idLength = 0;
  unsigned mapType = 0;
  unsigned type = 0;  // 1 mapped, 2 true colour, 3 grey; +8 run-length encoded
  // The pixel index that the first stored map entry answers to; lower indexes have no entry.
  unsigned mapFirst = 0;
  unsigned mapLength = 0;
  unsigned mapEntryBits = 0;
  int width = 0;
  int height = 0;
  unsigned bpp = 0;
  unsigned alphaBits = 0;
  bool rightToLeft = false;
  bool topToBottom = false;
};

// Recognition, sizing and decoding all go through here, so they accept exactly the same headers.
std::optional<Layout> layoutOf(std::span<const std::byte> b) {
  if (b.size() < kHeader) return std::nullopt;
  Layout l;
  l.idLength = uint8_t(b[0]);
  l.mapType = uint8_t(b[1]);
  l.type = uint8_t(b[2]);
  l.mapFirst = le16(b, 3);
  l.mapLength = le16(b, 5);
  l.mapEntryBits = uint8_t(b[7]);
  l.width = int(le16(b, 12));
  l.height = int(le16(b, 14));
  l.bpp = uint8_t(b[16]);
  const unsigned desc = uint8_t(b[17]);
  l.alphaBits = desc & 15;
  l.rightToLeft = desc & 0x10;
  l.topToBottom = desc & 0x20;
  if (desc & 0xC0) return std::nullopt;  // interleaving: obsolete, never written
  if (l.width == 0 || l.height == 0) return std::nullopt;
  const unsigned base = l.type & 7;
  // Type 10 is 8 + 2: run-length encoded true colour, base 2. Type 17 also has a valid base, 1,
  // but its extra bit makes the comparison fail.
  if ((l.type & ~8u) != base || base < 1 || base > 3) return std::nullopt;
  if (l.mapType > 1) return std::nullopt;
  // With no signature to go by, leftover map fields count against the file. A map beside true
  // colour or grey is allowed; decode steps past it to reach the pixels.
  if (l.mapType == 0) {
    if (l.mapFirst != 0 || l.mapLength != 0 || l.mapEntryBits != 0) return std::nullopt;
    if (base == 1) return std::nullopt;
  } else {
    if (l.mapLength == 0) return std::nullopt;
    if (l.mapEntryBits != 15 && l.mapEntryBits != 16 && l.mapEntryBits != 24 &&
        l.mapEntryBits != 32) {
      return std::nullopt;
    }
  }
  switch (base) {
    case 1:
      if (l.bpp != 8 && l.bpp != 16) return std::nullopt;
      break;
    case 2:
      if (l.bpp != 15 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32) return std::nullopt;
      break;
    default:
      if (l.bpp != 8 && l.bpp != 16) return std::nullopt;
  }
  // Pixels of 15 or 24 bits have no room for opacity, so a descriptor that claims some is refused.
  if (l.alphaBits > 8 || (l.alphaBits > 0 && base == 2 && (l.bpp == 15 || l.bpp == 24))) {
    return std::nullopt;
  }
  return l;
}

bool recognises(std::span<const std::byte> b) { return layoutOf(b).has_value(); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  auto l = layoutOf(b);
  if (!l) return Error::New("tga: damaged or truncated header");
  return Header{"tga", l->width, l->height};
}

// One colour of `bits` bits at `q`, as RGBA; `alpha`: whether its top bits are opacity.
std::array<uint8_t, 4> colourOf(const std::byte* q, unsigned bits, bool alpha) {
  switch (bits) {
    case 15:
    case 16: {
      const unsigned v = uint8_t(q[0]) | (unsigned(uint8_t(q[1])) << 8);
      // Repeats the top bits at the bottom so the full range is reached: 31 becomes 248 | 7 = 255,
      // and 0 stays 0.
      auto five = [](unsigned x) { return uint8_t((x << 3) | (x >> 2)); };
      const bool opaque = bits == 15 || !alpha || (v & 0x8000);
      return {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), uint8_t(opaque ? 255 : 0)};
    }
    case 24:
      return {uint8_t(q[2]), uint8_t(q[1]), uint8_t(q[0]), 255};
    default:
      return {uint8_t(q[2]), uint8_t(q[1]), uint8_t(q[0]), alpha ? uint8_t(q[3]) : uint8_t{255}};
  }
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  auto lay = layoutOf(data);
  if (!lay) return Error::New("tga: damaged or truncated header");
  const Layout& l = *lay;
  const int64_t n = int64_t{l.width} * l.height;
  if (n > pixelLimit(hint)) return beyondPixelLimit("tga", l.width, l.height);
  const unsigned base = l.type & 7;
  const bool rle = l.type & 8;
  // Rounded up, so a 15-bit pixel takes 2 bytes.
  const size_t pixelBytes = (l.bpp + 7) / 8;
  const size_t mapEntryBytes = (l.mapEntryBits + 7) / 8;
  size_t p = kHeader + l.idLength;
  std::vector<std::array<uint8_t, 4>> map;
  if (l.mapType == 1) {
    const size_t bytes = mapEntryBytes * l.mapLength;
    // The position is compared first because the unsigned subtraction would wrap if the
    // identification field ran past the end.
    if (p > data.size() || data.size() - p < bytes) return Error::New("tga: truncated colour map");
    // A 32-bit map's fourth byte is opacity only when the descriptor says the picture has some.
    for (unsigned i = 0; i < l.mapLength; ++i) {
      map.push_back(colourOf(data.data() + p + mapEntryBytes * i, l.mapEntryBits, l.alphaBits > 0));
    }
    p += bytes;
  }
  if (p > data.size()) return Error::New("tga: truncated pixel data");
  const std::span<const std::byte> px = data.subspan(p);
  // Checked before the picture is allocated. For raw pixels it is the exact size, which lets the
  // loop below read them without further checks; for runs it is only a lower bound: 1000x1000
  // needs at least 7812 bytes.
  const int64_t minBytes = rle ? n / kMaxPixelsPerByte : n * static_cast<int64_t>(pixelBytes);
  if (static_cast<int64_t>(px.size()) < minBytes) {
    return Error::New(
        fmt::format("tga: {} bytes cannot hold a {}x{} picture", px.size(), l.width, l.height));
  }
  auto pixelAt = [&](const std::byte* q) -> std::array<uint8_t, 4> {
    if (base == 1) {
      const unsigned idx = l.bpp == 8 ? uint8_t(q[0]) : le16(std::span(q, 2), 0);
      // An index outside the map gives opaque black instead of failing the whole picture.
      if (idx < l.mapFirst || idx - l.mapFirst >= map.size()) return {0, 0, 0, 255};
      return map[idx - l.mapFirst];
    }
    if (base == 3) {
      const uint8_t v = uint8_t(q[0]);
      const uint8_t a = l.bpp == 16 && l.alphaBits > 0 ? uint8_t(q[1]) : uint8_t{255};
      return {v, v, v, a};
    }
    return colourOf(q, l.bpp, l.alphaBits > 0);
  };
  Picture pic = blankPicture(l.width, l.height);
  // Takes the pixel's place in file order and turns it into a place counted from the top left. In
  // a 4x3 picture with neither flag set, pixel 0 lands at x 0, y 2, byte 32.
  auto put = [&](int64_t i, std::array<uint8_t, 4> c) {
    int64_t x = i % l.width, y = i / l.width;
    if (l.rightToLeft) x = l.width - 1 - x;
    if (!l.topToBottom) y = l.height - 1 - y;
    uint8_t* q = pic.Pixels.data() + 4 * (y * l.width + x);
    q[0] = c[0];
    q[1] = c[1];
    q[2] = c[2];
    q[3] = c[3];
  };
  size_t at = 0;
  for (int64_t i = 0; i < n;) {
    // Raw pixels reach this every 1048576 pixels, so a long decode can still be stopped by its
    // hint.
    if ((i & 0xFFFFF) == 0) {
      if (Error e = hintEnded(hint)) return e;
    }
    if (!rle) {
      put(i++, pixelAt(px.data() + at));
      at += pixelBytes;
      continue;
    }
    if (at >= px.size()) return Error::New("tga: truncated pixel data");
    const unsigned packet = uint8_t(px[at++]);
    // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, 0x03 is followed
    // by 4 separate ones. Clipping to what is left keeps the last packet inside the picture. A
    // packet may cross rows, since put works out the row from the index.
    const int64_t count = std::min<int64_t>((packet & 0x7F) + 1, n - i);
    if (packet & 0x80) {
      if (px.size() - at < pixelBytes) return Error::New("tga: truncated pixel data");
      const auto c = pixelAt(px.data() + at);
      at += pixelBytes;
      for (int64_t k = 0; k < count; ++k) put(i++, c);
    } else {
      // Compares whole pixels left with the clipped count, so a final packet needs bytes only for
      // pixels that are used.
      if (static_cast<int64_t>((px.size() - at) / pixelBytes) < count) {
        return Error::New("tga: truncated pixel data");
      }
      for (int64_t k = 0; k < count; ++k, at += pixelBytes) put(i++, pixelAt(px.data() + at));
    }
  }
  // Map entries and pixels are carried as stored until here, so opacity is multiplied in just
  // once.
  premultiply(pic.Pixels);
  return pic;
}

}  // namespace

const Decoder& tgaDecoder() {
  static const Decoder d{"tga", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
