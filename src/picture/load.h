// What the loading of picture files keeps to the picture library: the header read from an open
// file, and the callback tests count full decodes with.
#pragma once

#include <functional>

#include "orva/base/expected.h"
#include "orva/picture/load.h"

namespace orva::picture {

// Called, when set, immediately before each full decode of loadScaled (after the header check and
// the context check): each call marks one full decode. Set it before any picture is loaded and
// unset it after the last (tests count and hold up decodes with it); it is read without a lock.
extern std::function<void()> decodeHook;

// imageConfig on the open descriptor, read from its current position.
Expected<Header> configOf(int fd);

}  // namespace orva::picture
