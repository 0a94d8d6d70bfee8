#include "picture/straight_alpha.h"

#include <array>
#include <cstddef>

namespace orva::picture::detail {

namespace {

// 255/a in 16.16 fixed point, for turning premultiplied channels back into straight ones.
const std::array<uint32_t, 256>& unpremultiplyTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
    return t;
  }();
  return table;
}

}  // namespace

// Sending premultiplied pixels where straight ones are read (kitty's f=32, a PNG file) would
// darken every translucent pixel twice.
std::vector<uint8_t> straightAlpha(const std::vector<uint8_t>& px) {
  using std::size_t;
  size_t i = 3;
  while (i < px.size() && px[i] == 255) i += 4;
  if (i >= px.size()) return {};
  std::vector<uint8_t> out(px);
  const auto& inv = unpremultiplyTable();
  for (size_t p = 0; p + 3 < out.size(); p += 4) {
    uint32_t a = out[p + 3];
    if (a == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      uint32_t v = (out[p + c] * inv[a] + 32768) >> 16;
      out[p + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  return out;
}

}  // namespace orva::picture::detail
