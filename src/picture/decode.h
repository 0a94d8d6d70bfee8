// Full decoders of the built-in formats, and the pixel conversions they share. Every decoder
// answers RGBA, 8 bits per channel, rows top to bottom without padding, colour channels
// premultiplied by alpha (the form in which resampling blends correctly).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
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

// The most pixels a decode under `hint` may produce.
inline int64_t pixelLimit(DecodeHint hint) {
  return hint.MaxPixels > 0 ? std::min(hint.MaxPixels, kMaxDecodePixels) : kMaxDecodePixels;
}
// "FORMAT: a WxH picture is beyond the limit", matching ErrTooManyPixels.
Error beyondPixelLimit(std::string_view format, int64_t w, int64_t h);
// The context's error when the hint carries one that has ended.
inline Error hintEnded(DecodeHint hint) { return hint.Ctx != nullptr ? hint.Ctx->Err() : Error{}; }

// A blank (transparent) w x h picture, after the size was checked against the limit.
Picture blankPicture(int w, int h);

// The pixel data of a device-independent bitmap (a BMP file less its file header, or a picture
// inside an ICO file): `dib` starts at the bitmap's info header; `pixels` is where the pixel
// data starts within `dib` (0: right after the header and palette). In an icon the height
// counts the transparency mask after the colours, and that mask applies.
Expected<Picture> decodeDIB(std::span<const std::byte> dib, size_t pixels, bool icon,
                            DecodeHint hint);
// The width and height a DIB info header declares (height as the picture stands, positive).
struct DIBSize {
  int Width = 0;
  int Height = 0;
};
Expected<DIBSize> dibSize(std::span<const std::byte> dib, bool icon);

// Runs `decode` on `data` in a process of its own with bounded memory and processor time,
// killed when the hint's context ends or its time is up, for libraries whose parsing of hostile
// bytes cannot be trusted to end or to stay small. The picture comes back resampled to the
// hint's size when it is larger, so only what is shown crosses over. `format` names the
// picture in errors.
Expected<Picture> decodeBounded(std::string_view format, std::span<const std::byte> data,
                                DecodeHint hint,
                                Expected<Picture> (*decode)(std::span<const std::byte>,
                                                            DecodeHint));

}  // namespace orva::picture::detail
