// Checking, decoding and fitting picture files: the header is checked against the pixel limit
// before any pixel is decoded, and the decoded picture is turned as the camera was held and
// resampled into the box it will occupy. Every format of the registry is loaded alike, so a host
// of the preview library alone decodes and fits whatever it classifies as a picture; the display
// library draws what these calls give.
//
//   auto pic = picture::loadScaled(ctx, path, 800, 600);  // premultiplied RGBA, at most 800x600
#pragma once

#include <functional>
#include <string>

#include "orva/base/context.h"
#include "orva/base/error.h"
#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture {

// "image too large to display". Refusals wrap it with the declared size, as in
// "image too large to display: 10000x10000"; test for it with Is(err, ErrTooLarge).
extern const Error ErrTooLarge;

// A size in pixels.
struct Size {
  int W = 0;
  int H = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a w x h picture takes in a maxW x maxH box: shrunk keeping its shape (integer
// arithmetic, the short side at least 1), never enlarged; a box with a side <= 0 sets no limit.
Size fitSize(int w, int h, int maxW, int maxH);

// `src` resampled to fitSize(src, maxW, maxH) by approximate bilinear interpolation (Resample).
// Never fails.
Picture scaleToFit(const Picture& src, int maxW, int maxH);

// The header of the picture file at `path`, with the pixel limit applied: ErrTooLarge wrapped as
// "image too large to display: WxH" when width x height > MaxPixels; the decoder's error for an
// unknown or damaged header; the file system's error when opening or reading fails (a path that
// is no regular file, such as a named pipe, is refused without waiting on it).
Expected<Header> imageConfig(const std::string& path);
// The error of imageConfig(path): none when the picture's header reads and is within the limit.
Error checkSize(const std::string& path);

// Checks, decodes and fits the picture at `path` into maxW x maxH pixels (premultiplied RGBA),
// turned as its Exif orientation says. Errors: the file system's, imageConfig's, the context's
// (looked at just before and just after the decode only; a decode in progress is not interrupted
// unless its decoder notices the context), the decoder's; a frame larger than its header said is
// refused with ErrTooLarge too. Runs on the caller's thread; memory follows the picture's pixels,
// never the file's size.
Expected<Picture> loadScaled(const Context& ctx, const std::string& path, int maxW, int maxH);
// The same, where the decoder may stop at least(fitted) pixels (clamped to the fitted size) of a
// picture that will be fitted to `fitted` (as it stands, turned as the camera was held) before
// it is resampled to that size: for an encoder whose output resolves fewer pixels than it is
// given (character cells). A decoder that can make a smaller picture cheaply (JPEG's DCT
// scaling) then does less work; the result has the fitted size all the same.
// With `shape`, the picture is resampled to shape(fitted) (clamped to the fitted size) instead:
// for an encoder that sends pictures of some sizes only (sixel's whole bands of six rows).
Expected<Picture> loadScaled(const Context& ctx, const std::string& path, int maxW, int maxH,
                             const std::function<Size(Size)>& least,
                             const std::function<Size(Size)>& shape = {});

}  // namespace orva::picture
