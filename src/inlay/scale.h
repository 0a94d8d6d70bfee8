// Checking, decoding and fitting pictures: the header is checked against the pixel limit before
// any pixel is decoded, and the decoded picture is resampled into the box it will occupy.
// Internal to the display library: hosts draw through the actor or OneShot.
#pragma once

#include <functional>
#include <string>

#include "orva/base/context.h"
#include "orva/base/expected.h"
#include "orva/inlay/errors.h"
#include "orva/inlay/rect.h"
#include "orva/picture/registry.h"

namespace orva::inlay {

// A new tw x th picture resampled from the whole of `src` by approximate bilinear interpolation
// (picture::Resample): each target pixel's centre is mapped into the source and its four nearest
// source pixels are blended (source-copy). Reads four source pixels per target pixel whatever
// the source size.
picture::Picture resampleTo(const picture::Picture& src, int tw, int th);

// `src` resampled to fitSize(src, maxW, maxH). Never fails.
picture::Picture scaleToFit(const picture::Picture& src, int maxW, int maxH);

// Called, when set, immediately before each full decode of loadScaled. Set it before any
// picture is loaded (tests count decodes with it); it is read without a lock.
extern std::function<void()> decodeHook;

// The header of the picture in the open descriptor, read from its current position, with the
// pixel limit applied: ErrTooLarge wrapped as "image too large to display: WxH" when
// width x height > MaxPixels; the decoder's error for an unknown or damaged header; the file
// system's error when reading fails.
Expected<picture::Header> configOf(int fd);
// configOf on the file at `path`, opened and closed here.
Expected<picture::Header> imageConfig(const std::string& path);
// The error of imageConfig(path): none when the picture's header reads and is within the limit.
Error checkSize(const std::string& path);

// Checks, decodes and fits the picture at `path` into maxW x maxH pixels (premultiplied RGBA).
// Errors: the file system's, configOf's, the context's (looked at just before and just after
// the decode only; a decode in progress is not interrupted), the decoder's. Runs on the
// caller's thread.
Expected<picture::Picture> loadScaled(const Context& ctx, const std::string& path, int maxW,
                                      int maxH);
// The same, where the decoder may stop at least(fitted) pixels (clamped to the fitted size) of a
// picture that will be fitted to `fitted` (as it stands, turned as the camera was held) before
// it is resampled to that size: for an encoder whose output resolves fewer pixels than it is
// given (character cells). A decoder that can make a smaller picture cheaply (JPEG's DCT
// scaling) then does less work; the result has the fitted size all the same.
// With `shape`, the picture is resampled to shape(fitted) (clamped to the fitted size) instead:
// for an encoder that sends pictures of some sizes only (sixel's whole bands of six rows).
Expected<picture::Picture> loadScaled(const Context& ctx, const std::string& path, int maxW,
                                      int maxH, const std::function<Size(Size)>& least,
                                      const std::function<Size(Size)>& shape = {});

}  // namespace orva::inlay
