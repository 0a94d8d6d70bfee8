// The process-wide registry of picture decoders. Each entry recognises its format by the leading
// bytes (never by a file name), reads the format name and pixel size from the header alone, and
// decodes the whole picture. The preview library brings PNG, JPEG, GIF, WebP, BMP, ICO, QOI,
// TIFF, Netpbm and TGA, so every host
// classifies pictures alike, whichever libraries it links. The registry is filled at start and
// only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orva/base/context.h"
#include "orva/base/expected.h"

namespace orva::picture {

// The most pixels (width x height) a picture that is drawn may have: the display library refuses
// larger ones from the header alone, and the preview library makes no copy of them.
inline constexpr int64_t MaxPixels = 50'000'000;

// What a header tells without decoding any pixel.
struct Header {
  std::string Format;  // "png", "jpeg", "gif", "webp", "bmp", "ico", "qoi", "tiff", "pnm", "tga"
  int Width = 0;       // as the pixels are stored
  int Height = 0;
  // The Exif orientation (1 to 8) a camera recorded in a JPEG or TIFF: how the stored pixels are
  // turned and mirrored to stand as the picture was taken. 1 (stored as it stands) for formats
  // that record none, and for a picture without the tag or with a damaged one.
  int Orientation = 1;

  // Whether the orientation turns the picture on its side (5 to 8), trading width and height.
  bool Turned() const { return Orientation >= 5 && Orientation <= 8; }
  // The size as the picture stands, once oriented: what a viewer shows and a user is told.
  int ShownWidth() const { return Turned() ? Height : Width; }
  int ShownHeight() const { return Turned() ? Width : Height; }
};

// A decoded picture: RGBA, 8 bits per channel, rows top to bottom without padding, colour
// channels premultiplied by alpha.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // 4 * Width * Height bytes
};

// Hints a decoder may use to decode less than the whole picture. A decoder that can produce a
// smaller picture cheaply (JPEG's DCT scaling, PNG's rows resampled as they are decoded) returns
// one no smaller than MinWidth x MinHeight; others ignore the hint and return the full size.
// A decode also stops early, with the context's error, when `Ctx` ends (where the decoder can
// notice it), and refuses a picture or frame of more than `MaxPixels` pixels with an error
// matching ErrTooManyPixels.
struct DecodeHint {
  int MinWidth = 0;
  int MinHeight = 0;
  int64_t MaxPixels = 0;         // zero or negative: the decoder's own limit
  const Context* Ctx = nullptr;  // borrowed; may be null: the decode runs to its end
};

// What a full decode answers (wrapped with the size) for more pixels than it may decode: a GIF
// frame far larger than its screen, a header whose size the decode finds different.
extern const Error ErrTooManyPixels;

// Fills `buf` from `offset` on; answers how many bytes it read, fewer than asked only where the
// data ends.
using ReadAtFunc = std::function<Expected<size_t>(uint64_t offset, std::span<std::byte> buf)>;

struct Decoder {
  std::string_view Format;
  // Whether the leading bytes carry this format's signature.
  bool (*Recognises)(std::span<const std::byte> head) = nullptr;
  // The header from the leading bytes; a damaged or truncated header is an error.
  Expected<Header> (*DecodeHeader)(std::span<const std::byte> head) = nullptr;
  // The whole picture (the first frame of an animation) from the whole file's bytes.
  Expected<Picture> (*Decode)(std::span<const std::byte> data, DecodeHint hint) = nullptr;
  // The same picture read from an open file, from its current position, for a decoder that
  // streams its input rather than holding the whole file; null when the decoder needs the whole
  // file's bytes (Decode then). A read failure answers the file system's error.
  Expected<Picture> (*DecodeFile)(int fd, DecodeHint hint) = nullptr;
  // The header read from the whole file through `readAt`, for a format whose header may lie
  // beyond the leading bytes (a JPEG's frame after megabytes of metadata, a TIFF's directory
  // after its pixels); null when the leading bytes always hold it. Reads only what the header
  // walk needs.
  Expected<Header> (*DecodeHeaderAt)(const ReadAtFunc& readAt) = nullptr;
};

// Adds a decoder to the registry. For start-up only (a static initialiser, or before any other
// thread looks up a picture): lookups afterwards read the table without a lock.
void Register(const Decoder& decoder);

// The decoder whose signature the bytes carry, or null. Borrowed: entries live for the process.
const Decoder* Find(std::span<const std::byte> head);

// The header of the picture whose leading bytes are given; an error when no decoder recognises
// them ("unknown picture format") or when the header is damaged.
Expected<Header> DecodeHeader(std::span<const std::byte> head);

// Every registered decoder, in registration order.
std::vector<const Decoder*> Decoders();

}  // namespace orva::picture
