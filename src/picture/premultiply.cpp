/*
 * Scales colour bytes by alpha in place, four-byte pixels at a time; an incomplete last pixel
 * stays untouched.
 */
#include "picture/decode.h"

namespace orva::picture::detail {

void premultiply(std::span<uint8_t> px) {
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const uint32_t a = px[i + 3];
    if (a == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      // c * a / 255, rounded, without a division.
      uint32_t t = px[i + c] * a + 128;
      // 200 at alpha 128: t is 25728, giving 100.
      px[i + c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
  }
}

}  // namespace orva::picture::detail
