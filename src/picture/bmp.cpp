// BMP: the "BM" file header, then a device-independent bitmap (DIB): an info header of one of
// the sizes Windows and OS/2 defined, a palette, and rows of pixels, bottom row first unless the
// height is negative. The same bitmap, less the file header and with a transparency mask after
// its colours, is what an ICO file holds; both go through the decoder here, which reads only
// bytes it has checked are there.
#include <array>
#include <bit>
#include <limits>

#include <fmt/format.h>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr size_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries

// Compression methods.
constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// No encoder writes run-length data that packs more pixels than this into a byte (a skip escape
// moves at most 255 x 255 pixels in four bytes); a bitmap claiming more is refused before its
// pixels are allocated.
constexpr int64_t kMaxRunPixelsPerByte = 16384;

int32_t s32(std::span<const std::byte> b, size_t p) { return static_cast<int32_t>(le32(b, p)); }

struct Info {
  uint32_t headerSize = 0;
  int width = 0;
  int height = 0;  // the picture's own height (the colour rows), positive
  bool topDown = false;
  unsigned bpp = 0;
  uint32_t compression = kRGB;
  uint32_t colours = 0;  // palette entries
  size_t paletteAt = 0;
  size_t paletteEntry = 4;
  std::array<uint32_t, 4> masks{};  // R, G, B, A
  bool hasMasks = false;
};

Expected<Info> readInfo(std::span<const std::byte> dib, bool icon, const char* fmtName) {
  if (dib.size() < 4) return Error::New(fmt::format("{}: truncated header", fmtName));
  Info in;
  in.headerSize = le32(dib, 0);
  int64_t w = 0, h = 0;
  unsigned planes = 0;
  if (in.headerSize == kCoreHeader) {
    if (dib.size() < kCoreHeader) return Error::New(fmt::format("{}: truncated header", fmtName));
    w = le16(dib, 4);
    h = le16(dib, 6);
    planes = le16(dib, 8);
    in.bpp = le16(dib, 10);
    in.paletteEntry = 3;
  } else if (in.headerSize == 16 || in.headerSize == 40 || in.headerSize == 52 ||
             in.headerSize == 56 || in.headerSize == 64 || in.headerSize == 108 ||
             in.headerSize == 124) {
    if (dib.size() < in.headerSize) {
      return Error::New(fmt::format("{}: truncated header", fmtName));
    }
    w = s32(dib, 4);
    h = s32(dib, 8);
    planes = le16(dib, 12);
    in.bpp = le16(dib, 14);
    if (in.headerSize >= 20) in.compression = le32(dib, 16);
    if (in.headerSize >= 36) in.colours = le32(dib, 32);
  } else {
    return Error::New(fmt::format("{}: unknown header size {}", fmtName, in.headerSize));
  }
  if (planes != 1)
    return Error::New(fmt::format("{}: damaged header ({} planes)", fmtName, planes));
  if (icon) h /= 2;  // the colour rows, then as many mask rows
  if (h < 0) {
    in.topDown = true;
    h = -h;
  }
  if (w <= 0 || h <= 0 || w > std::numeric_limits<int32_t>::max() ||
      h > std::numeric_limits<int32_t>::max()) {
    return Error::New(fmt::format("{}: damaged header (size {}x{})", fmtName, w, h));
  }
  in.width = static_cast<int>(w);
  in.height = static_cast<int>(h);
  switch (in.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return Error::New(
          fmt::format("{}: {} bits per pixel is not a bitmap depth", fmtName, in.bpp));
  }
  const bool fieldsOk = in.bpp == 16 || in.bpp == 32;
  switch (in.compression) {
    case kRGB:
      break;
    case kRLE8:
      if (in.bpp != 8 || in.topDown)
        return Error::New(fmt::format("{}: damaged RLE8 header", fmtName));
      break;
    case kRLE4:
      if (in.bpp != 4 || in.topDown)
        return Error::New(fmt::format("{}: damaged RLE4 header", fmtName));
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (!fieldsOk) return Error::New(fmt::format("{}: bit fields need 16 or 32 bits", fmtName));
      break;
    default:
      return Error::New(
          fmt::format("{}: compression {} is not supported", fmtName, in.compression));
  }
  in.paletteAt = in.headerSize;
  if (in.compression == kBitfields || in.compression == kAlphaBitfields) {
    const size_t n = in.compression == kAlphaBitfields ? 4 : 3;
    // A 40-byte header is followed by the masks; the later headers hold them inside.
    const size_t at = 40;
    if (dib.size() < at + 4 * n)
      return Error::New(fmt::format("{}: truncated bit fields", fmtName));
    for (size_t i = 0; i < n; ++i) in.masks[i] = le32(dib, at + 4 * i);
    if (in.headerSize >= 56) in.masks[3] = le32(dib, 52);
    if (in.headerSize == 40) in.paletteAt += 4 * n;
    in.hasMasks = true;
  } else if (in.bpp == 16) {
    in.masks = {0x7C00, 0x03E0, 0x001F, 0};
    in.hasMasks = true;
  }
  if (in.bpp <= 8) {
    const uint32_t most = 1u << in.bpp;
    in.colours = in.colours == 0 || in.colours > most ? most : in.colours;
  } else {
    in.colours = 0;  // a palette for a true-colour bitmap is only a hint; it is skipped
  }
  return in;
}

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
  unsigned shift = 0;
  uint32_t max = 0;
  explicit Field(uint32_t mask) {
    if (mask == 0) return;
    shift = static_cast<unsigned>(std::countr_zero(mask));
    max = mask >> shift;
  }
  uint8_t operator()(uint32_t px, uint32_t mask, uint8_t absent) const {
    if (max == 0) return absent;
    const uint32_t v = (px & mask) >> shift;
    return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
};

void putPixel(Picture& pic, const Info& in, int x, int storedRow, std::array<uint8_t, 4> px) {
  const int y = in.topDown ? storedRow : in.height - 1 - storedRow;
  uint8_t* q = pic.Pixels.data() + 4 * (static_cast<size_t>(y) * pic.Width + x);
  q[0] = px[0];
  q[1] = px[1];
  q[2] = px[2];
  q[3] = px[3];
}

// The run-length encodings: pairs of a count and a colour index, or an escape (end of row, end
// of picture, a skip, a literal run). Pixels no run reaches stay transparent.
Error decodeRLE(std::span<const std::byte> data, const Info& in,
                const std::vector<std::array<uint8_t, 4>>& palette, Picture& pic, DecodeHint hint) {
  const bool four = in.compression == kRLE4;
  auto colour = [&](unsigned idx) {
    return idx < palette.size() ? palette[idx] : std::array<uint8_t, 4>{0, 0, 0, 255};
  };
  size_t p = 0;
  int64_t x = 0, row = 0;
  int rowsSinceCheck = 0;
  while (p + 2 <= data.size() && row < in.height) {
    const unsigned count = uint8_t(data[p]), value = uint8_t(data[p + 1]);
    p += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count && x < in.width; ++i, ++x) {
        const unsigned idx = four ? ((i % 2 == 0) ? value >> 4 : value & 15) : value;
        putPixel(pic, in, static_cast<int>(x), static_cast<int>(row), colour(idx));
      }
      continue;
    }
    if (value == 0 || value == 2) {
      if (value == 0) {
        x = 0;
        ++row;
      } else {
        if (p + 2 > data.size()) break;
        x += uint8_t(data[p]);
        row += uint8_t(data[p + 1]);
        p += 2;
      }
      if (++rowsSinceCheck >= 256) {
        rowsSinceCheck = 0;
        if (Error e = hintEnded(hint)) return e;
      }
      continue;
    }
    if (value == 1) break;
    // A literal run of `value` indexes, padded to a 16-bit boundary.
    const size_t bytes = four ? (value + 1) / 2 : value;
    if (p + bytes > data.size()) break;
    for (unsigned i = 0; i < value; ++i, ++x) {
      if (x >= in.width) continue;
      const unsigned b = uint8_t(data[p + (four ? i / 2 : i)]);
      const unsigned idx = four ? ((i % 2 == 0) ? b >> 4 : b & 15) : b;
      putPixel(pic, in, static_cast<int>(x), static_cast<int>(row), colour(idx));
    }
    p += bytes + (bytes % 2);
  }
  return {};
}

}  // namespace

Expected<DIBSize> dibSize(std::span<const std::byte> dib, bool icon) {
  auto in = readInfo(dib, icon, icon ? "ico" : "bmp");
  if (!in) return in.error();
  return DIBSize{in->width, in->height};
}

Expected<Picture> decodeDIB(std::span<const std::byte> dib, size_t pixelsAt, bool icon,
                            DecodeHint hint) {
  const char* fmtName = icon ? "ico" : "bmp";
  auto info = readInfo(dib, icon, fmtName);
  if (!info) return info.error();
  const Info& in = *info;
  if (int64_t{in.width} * in.height > pixelLimit(hint)) {
    return beyondPixelLimit(fmtName, in.width, in.height);
  }
  std::vector<std::array<uint8_t, 4>> palette;
  if (in.colours > 0) {
    const size_t need = in.paletteAt + in.paletteEntry * in.colours;
    if (dib.size() < need) return Error::New(fmt::format("{}: truncated palette", fmtName));
    for (uint32_t i = 0; i < in.colours; ++i) {
      const size_t e = in.paletteAt + in.paletteEntry * i;
      palette.push_back({uint8_t(dib[e + 2]), uint8_t(dib[e + 1]), uint8_t(dib[e]), 255});
    }
  }
  const size_t afterPalette = in.paletteAt + in.paletteEntry * in.colours;
  if (pixelsAt == 0 || pixelsAt > dib.size()) pixelsAt = afterPalette;
  const std::span<const std::byte> data = dib.subspan(pixelsAt);
  const size_t stride = ((size_t{in.bpp} * static_cast<size_t>(in.width) + 31) / 32) * 4;

  if (in.compression == kRLE8 || in.compression == kRLE4) {
    if (int64_t{in.width} * in.height / kMaxRunPixelsPerByte > static_cast<int64_t>(data.size())) {
      return Error::New(fmt::format("{}: {} bytes cannot hold a {}x{} picture", fmtName,
                                    data.size(), in.width, in.height));
    }
    Picture pic = blankPicture(in.width, in.height);
    if (Error e = decodeRLE(data, in, palette, pic, hint)) return e;
    premultiply(pic.Pixels);
    return pic;
  }

  if (data.size() / stride < static_cast<size_t>(in.height)) {
    return Error::New(fmt::format("{}: {} bytes cannot hold a {}x{} picture", fmtName, data.size(),
                                  in.width, in.height));
  }
  Picture pic = blankPicture(in.width, in.height);
  const Field fr(in.masks[0]), fg(in.masks[1]), fb(in.masks[2]), fa(in.masks[3]);
  // A 32-bit bitmap without bit fields keeps its alpha in the fourth byte (icons, and what most
  // programs write), except that older writers leave that byte zero as padding: a picture whose
  // fourth bytes are all zero is opaque.
  const bool byteAlpha = in.bpp == 32 && !in.hasMasks;
  bool anyAlpha = false;
  for (int r = 0; r < in.height; ++r) {
    if (r % 256 == 0) {
      if (Error e = hintEnded(hint)) return e;
    }
    const std::byte* row = data.data() + static_cast<size_t>(r) * stride;
    for (int x = 0; x < in.width; ++x) {
      std::array<uint8_t, 4> px{0, 0, 0, 255};
      switch (in.bpp) {
        case 1:
        case 4:
        case 8: {
          const size_t bit = static_cast<size_t>(x) * in.bpp;
          const unsigned byte = uint8_t(row[bit / 8]);
          const unsigned idx = (byte >> (8 - in.bpp - bit % 8)) & ((1u << in.bpp) - 1);
          if (idx < palette.size()) px = palette[idx];
          break;
        }
        case 24: {
          const std::byte* q = row + 3 * static_cast<size_t>(x);
          px = {uint8_t(q[2]), uint8_t(q[1]), uint8_t(q[0]), 255};
          break;
        }
        default: {
          const std::byte* q = row + (in.bpp / 8) * static_cast<size_t>(x);
          if (in.hasMasks) {
            const uint32_t v =
                in.bpp == 16 ? le16(data, q - data.data()) : le32(data, q - data.data());
            px = {fr(v, in.masks[0], 0), fg(v, in.masks[1], 0), fb(v, in.masks[2], 0),
                  fa(v, in.masks[3], 255)};
          } else {
            px = {uint8_t(q[2]), uint8_t(q[1]), uint8_t(q[0]), uint8_t(q[3])};
            anyAlpha = anyAlpha || px[3] != 0;
          }
        }
      }
      putPixel(pic, in, x, r, px);
    }
  }
  if (byteAlpha && !anyAlpha) {
    for (size_t i = 3; i < pic.Pixels.size(); i += 4) pic.Pixels[i] = 255;
  }
  // An icon's transparency mask: one bit per pixel after the colour rows, set where the icon is
  // transparent. A 32-bit icon that carries its own alpha leaves its mask alone.
  if (icon && !(byteAlpha && anyAlpha) && !in.hasMasks) {
    const size_t maskStride = ((static_cast<size_t>(in.width) + 31) / 32) * 4;
    const size_t maskAt = stride * static_cast<size_t>(in.height);
    if (data.size() >= maskAt && (data.size() - maskAt) / maskStride >= size_t(in.height)) {
      for (int r = 0; r < in.height; ++r) {
        const std::byte* row = data.data() + maskAt + static_cast<size_t>(r) * maskStride;
        for (int x = 0; x < in.width; ++x) {
          if ((uint8_t(row[x / 8]) >> (7 - x % 8)) & 1) putPixel(pic, in, x, r, {0, 0, 0, 0});
        }
      }
    }
  }
  premultiply(pic.Pixels);
  return pic;
}

namespace {

bool recognises(std::span<const std::byte> b) {
  // "BM", then a file header whose reserved words are zero and an info header of a known size.
  if (b.size() < 18 || b[0] != std::byte{'B'} || b[1] != std::byte{'M'}) return false;
  if (le32(b, 6) != 0) return false;
  const uint32_t hs = le32(b, 14);
  return hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 ||
         hs == 124;
}

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("bmp: not a BMP signature");
  auto size = dibSize(b.subspan(kFileHeader), false);
  if (!size) return size.error();
  return Header{"bmp", size->Width, size->Height};
}

Expected<Picture> decode(std::span<const std::byte> data, DecodeHint hint) {
  if (!recognises(data)) return Error::New("bmp: not a BMP signature");
  const uint32_t offBits = le32(data, 10);
  const size_t at = offBits >= kFileHeader ? offBits - kFileHeader : 0;
  return decodeDIB(data.subspan(kFileHeader), at, false, hint);
}

}  // namespace

const Decoder& bmpDecoder() {
  static const Decoder d{"bmp", recognises, decodeHeader, decode};
  return d;
}

}  // namespace orva::picture::detail
