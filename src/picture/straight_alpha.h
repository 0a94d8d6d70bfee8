// Pictures are kept with premultiplied alpha (what makes the bilinear blend right); the formats
// that go to terminals and into files want straight alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace orva::picture::detail {

// The pixels with straight alpha; empty when every pixel is opaque (both forms are the same
// bytes then).
std::vector<uint8_t> straightAlpha(const std::vector<uint8_t>& px);

}  // namespace orva::picture::detail
