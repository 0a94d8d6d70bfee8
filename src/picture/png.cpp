// PNG: the signature, then the IHDR chunk, which the format requires to come first. Its fields
// and checksum are verified, so a damaged header is reported rather than believed.
#include <array>
#include <cstdint>

#include "picture/builtin.h"
#include "picture/decode.h"

namespace orva::picture::detail {
namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kHeaderEnd = 33;  // signature, IHDR length, type, 13 data bytes, CRC

// Entry n is the remainder left after shifting byte n through the reflected CRC-32 polynomial, low
// bit first. For n = 128, seven plain shifts bring the set bit down to 1 and the eighth yields
// 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr auto kCrcTable = makeCrcTable();

// The register starts with all bits set and is inverted at the end, as PNG's checksum requires;
// empty input gives 0.
uint32_t crc32(std::span<const std::byte> b) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::byte x : b) c = kCrcTable[(c ^ uint32_t(x)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Palette indices stop at 8 bits, so colour type 3 refuses depth 16, which greyscale accepts.
bool validDepth(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

bool recognises(std::span<const std::byte> head) { return startsWith(head, kSignature); }

Expected<Header> decodeHeader(std::span<const std::byte> b) {
  if (!recognises(b)) return Error::New("png: not a PNG signature");
  // Must precede the field reads: they use fixed offsets, the last being the CRC in bytes 29 to
  // 32.
  if (b.size() < kHeaderEnd) return Error::New("png: truncated header");
  if (be32(b, 8) != 13 ||
      !startsWith(b.subspan(12), std::array<unsigned char, 4>{'I', 'H', 'D', 'R'})) {
    return Error::New("png: damaged header (first chunk is not IHDR)");
  }
  // The CRC covers the 4 type bytes and 13 data bytes, but not the length, which was compared with
  // 13 above.
  if (crc32(b.subspan(12, 17)) != be32(b, 29)) {
    return Error::New("png: damaged header (IHDR checksum mismatch)");
  }
  const uint32_t w = be32(b, 16), h = be32(b, 20);
  // The upper bound keeps both casts to int below from overflowing.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
    return Error::New("png: damaged header (invalid dimensions)");
  }
  const unsigned depth = unsigned(b[24]), colour = unsigned(b[25]);
  // Compression and filter method must be 0; interlace may be 0 or 1 (Adam7).
  if (!validDepth(colour, depth) || b[26] != std::byte{0} || b[27] != std::byte{0} ||
      unsigned(b[28]) > 1) {
    return Error::New("png: damaged header (invalid IHDR fields)");
  }
  return Header{"png", int(w), int(h)};
}

}  // namespace

const Decoder& pngDecoder() {
  static const Decoder d{"png", recognises, decodeHeader, decodePNG, decodePNGFile};
  return d;
}

}  // namespace orva::picture::detail
