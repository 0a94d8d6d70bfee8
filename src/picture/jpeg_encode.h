// Encoding decoded pictures as JPEG, for copies that a helper program reads back.
#pragma once

#include <string>

#include "orva/base/expected.h"
#include "orva/picture/registry.h"

namespace orva::picture::detail {

// `pic` (premultiplied RGBA; an opaque picture, as every JPEG is, is straight RGBA too) as a
// baseline JPEG file of the given quality (1 to 100), alpha dropped.
Expected<std::string> encodeJPEG(const Picture& pic, int quality);

}  // namespace orva::picture::detail
