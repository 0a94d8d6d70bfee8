#include <spng.h>

#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "picture/decode.h"

namespace orva::picture::detail {

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

Error spngError(int rc) { return Error::New(fmt::format("png: {}", spng_strerror(rc))); }

// Deflate stores at most 1032 bytes of data in one byte of its stream.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The size of the picture's filtered scanlines, as the compressed stream must hold them: one
// filter byte per row and the row's samples (an interlaced picture needs a little more).
uint64_t scanlineBytes(const spng_ihdr& h) {
  uint64_t samples = 1;  // grey, palette
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR) samples = 3;
  if (h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) samples = 2;
  if (h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) samples = 4;
  const uint64_t rowBits = uint64_t{h.width} * samples * h.bit_depth;
  return uint64_t{h.height} * (1 + (rowBits + 7) / 8);
}

}  // namespace

Expected<Picture> decodePNG(std::span<const std::byte> data, DecodeHint) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return Error::New("png: out of memory");
  // Ancillary chunks are not needed for pixels; a damaged one should not lose the picture.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_chunk_limits(ctx.get(), 1 << 24, 1 << 26);
  if (int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return spngError(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spngError(rc);
  if (int64_t{ihdr.width} * ihdr.height > kMaxDecodePixels) {
    return Error::New(
        fmt::format("png: picture too large to decode: {}x{}", ihdr.width, ihdr.height));
  }
  // A file too short to hold the picture it claims is refused before the pixels are allocated:
  // a few bytes claiming a picture at the pixel limit must not cost its full size in memory.
  if (scanlineBytes(ihdr) / kMaxDeflateRatio > data.size()) {
    return Error::New(fmt::format("png: {} bytes cannot hold a {}x{} picture", data.size(),
                                  ihdr.width, ihdr.height));
  }
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return spngError(rc);
  Picture pic;
  pic.Width = static_cast<int>(ihdr.width);
  pic.Height = static_cast<int>(ihdr.height);
  pic.Pixels.resize(size);
  if (int rc =
          spng_decode_image(ctx.get(), pic.Pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return spngError(rc);
  }
  premultiply(pic.Pixels);
  return pic;
}

}  // namespace orva::picture::detail
