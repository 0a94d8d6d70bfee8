// The pixel limit for pictures drawn in the terminal and the error that refuses larger ones.
#pragma once

#include <cstdint>

#include "orva/base/error.h"
#include "orva/picture/load.h"
#include "orva/picture/registry.h"

namespace orva::inlay {

// A picture may have at most this many pixels (width x height); there is no separate limit on a
// side or on the file size.
inline constexpr int64_t MaxPixels = picture::MaxPixels;

// "image too large to display": the picture library's refusal, the same value under the display
// library's name (the picture library refuses a picture when it loads it, the display library a
// rectangle whose pixel box is over the limit). Refusals wrap it with the declared size, as in
// "image too large to display: 10000x10000"; test for it with Is(err, ErrTooLarge).
using picture::ErrTooLarge;

}  // namespace orva::inlay
