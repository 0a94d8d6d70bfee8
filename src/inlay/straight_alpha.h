// Pictures are kept with premultiplied alpha (what makes the bilinear blend right); the formats
// that go to terminals want straight alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace orva::inlay::detail {

// The pixels with straight alpha; empty when every pixel is opaque (both forms are the same
// bytes then).
std::vector<uint8_t> straightAlpha(const std::vector<uint8_t>& px);

}  // namespace orva::inlay::detail
