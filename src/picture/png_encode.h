// Encoding decoded pictures as PNG, for copies that a helper program reads back where a picture
// has translucent pixels (a JPEG would lose them).
#pragma once

#include <string>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

// `pic` (premultiplied RGBA) as a PNG file of 8-bit straight RGBA, at zlib's `compression` level
// (0-9; below 0 libspng's default). `quick`: for a picture written once and read back at once
// (a video's frame): one row filter in place of trying each on every row, and an opaque picture
// stored without its alpha channel, which costs half the time for a file a little larger.
Expected<std::string> encodePNG(const Picture& pic, int compression = -1, bool quick = false);

// Whether every pixel of `pic` is opaque.
bool opaque(const Picture& pic);

}  // namespace orva::picture::detail
