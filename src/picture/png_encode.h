// Encoding decoded pictures as PNG, for copies that a helper program reads back where a picture
// has translucent pixels (a JPEG would lose them).
#pragma once

#include <string>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

// `pic` (premultiplied RGBA) as a PNG file of 8-bit straight RGBA, at zlib's `compression` level
// (0-9; below 0 libspng's default).
Expected<std::string> encodePNG(const Picture& pic, int compression = -1);

// Whether every pixel of `pic` is opaque.
bool opaque(const Picture& pic);

}  // namespace orva::picture::detail
