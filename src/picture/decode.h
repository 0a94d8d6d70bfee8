// Full decoders of the built-in formats, and the pixel conversions they share. Every decoder
// answers RGBA, 8 bits per channel, rows top to bottom without padding, colour channels
// premultiplied by alpha (the form in which resampling blends correctly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

// A non-interlaced picture is resampled row by row as it is decoded, to exactly the hint's size
// when that is no larger than the picture (the whole picture otherwise, and for interlaced ones).
Expected<Picture> decodePNG(std::span<const std::byte> data, DecodeHint hint);
// The same from an open file, read from its current position through a small buffer.
Expected<Picture> decodePNGFile(int fd, DecodeHint hint);
// Decodes at the smallest DCT scale (1/8, 1/4, 1/2, 1) whose result is still at least the
// hint's size; greyscale and CMYK pictures come out as RGBA too.
Expected<Picture> decodeJPEG(std::span<const std::byte> data, DecodeHint hint);
// The first frame only, on the logical screen, with its transparent colour; later frames are
// never read. A screen many times the hint's size is sampled down while it is decoded.
Expected<Picture> decodeGIF(std::span<const std::byte> data, DecodeHint hint);

// Most pictures are larger than this only when their header lies; decoders refuse them rather
// than allocate gigabytes.
inline constexpr int64_t kMaxDecodePixels = int64_t{1} << 28;

// Straight RGBA to premultiplied, in place. Opaque pixels are left as they are.
void premultiply(std::span<uint8_t> rgba);

}  // namespace orva::picture::detail
