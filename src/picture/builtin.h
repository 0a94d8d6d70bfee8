// The decoders the preview library brings along (every format a host may meet, so that a host of
// the preview library alone classifies pictures as one linking the display library does). Each
// lives in its own source file; the registry seeds its table with them the first time it is used,
// so they are present whatever order the static initialisers of the program run in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "orva/picture/registry.h"

namespace orva::picture::detail {

const Decoder& pngDecoder();
const Decoder& jpegDecoder();
const Decoder& gifDecoder();
const Decoder& webpDecoder();
const Decoder& bmpDecoder();
const Decoder& icoDecoder();
const Decoder& qoiDecoder();
const Decoder& tiffDecoder();
const Decoder& heifDecoder();
const Decoder& jxlDecoder();
const Decoder& svgDecoder();
const Decoder& pnmDecoder();
// Last: a TGA file has no signature, so it is known by a header that makes sense, which only
// bytes that no other format claims are tried for.
const Decoder& tgaDecoder();

// Big- and little-endian reads of the bytes at `p`; the caller has checked the length.
inline uint32_t be16(std::span<const std::byte> b, size_t p) {
  return (uint32_t(b[p]) << 8) | uint32_t(b[p + 1]);
}
inline uint32_t be32(std::span<const std::byte> b, size_t p) {
  return (be16(b, p) << 16) | be16(b, p + 2);
}
inline uint32_t le16(std::span<const std::byte> b, size_t p) {
  return uint32_t(b[p]) | (uint32_t(b[p + 1]) << 8);
}
inline uint32_t le32(std::span<const std::byte> b, size_t p) {
  return le16(b, p) | (le16(b, p + 2) << 16);
}

// Whether `b` begins with the bytes of `sig`.
bool startsWith(std::span<const std::byte> b, std::span<const unsigned char> sig);

}  // namespace orva::picture::detail
