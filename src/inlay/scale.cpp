#include <cstdint>
#include <cstring>
#include <vector>

#include "orva/inlay/scale.h"

namespace orva::inlay {

namespace {

// One axis of the resampling: the two source samples around a target pixel's centre and the
// weight of the second, in 1/256.
struct Tap {
  int a = 0;
  int b = 0;
  uint32_t f = 0;
};

Tap tapFor(int t, int targetLen, int sourceLen) {
  // Centre of target pixel t mapped into the source, less half a pixel, in 1/256 of a pixel.
  int64_t pos = (int64_t{2} * t + 1) * sourceLen * 256 / (int64_t{2} * targetLen) - 128;
  if (pos < 0) pos = 0;
  Tap tap;
  tap.a = static_cast<int>(pos >> 8);
  tap.f = static_cast<uint32_t>(pos & 255);
  if (tap.a >= sourceLen - 1) {
    tap.a = sourceLen - 1;
    tap.f = 0;
  }
  tap.b = tap.f ? tap.a + 1 : tap.a;
  return tap;
}

inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A pixel's four channels spread over the 16-bit lanes of a 64-bit word (R, B, G, A from the
// bottom), so one multiplication weighs all four. The lanes hold at most 255 * 256 + 128, so
// they never carry into each other.
inline uint64_t spread(uint32_t p) {
  return (p & 0x00FF00FFull) | (static_cast<uint64_t>(p & 0xFF00FF00u) << 24);
}
inline uint32_t pack(uint64_t v) {
  return static_cast<uint32_t>(v & 0x00FF00FFu) | static_cast<uint32_t>((v >> 24) & 0xFF00FF00u);
}
// a and b blended, b weighing f/256; rounded to nearest.
inline uint64_t lerp(uint64_t a, uint64_t b, uint64_t f) {
  return ((a * (256 - f) + b * f + 0x0080008000800080ull) >> 8) & 0x00FF00FF00FF00FFull;
}

}  // namespace

Size fitSize(int w, int h, int maxW, int maxH) {
  if (maxW <= 0 || maxH <= 0 || (w <= maxW && h <= maxH) || w <= 0 || h <= 0) return {w, h};
  const int64_t W = w, H = h;
  // Cross-multiplying avoids fractions: 4000x3000 into 800x800 compares 2,400,000 with 3,200,000,
  // so width limits and the height becomes 600.
  if (H * maxW < W * maxH) {
    int64_t th = H * maxW / W;
    return {maxW, static_cast<int>(th < 1 ? 1 : th)};
  }
  int64_t tw = W * maxH / H;
  return {static_cast<int>(tw < 1 ? 1 : tw), maxH};
}

picture::Picture resampleTo(const picture::Picture& src, int tw, int th) {
  picture::Picture out;
  if (tw <= 0 || th <= 0 || src.Width <= 0 || src.Height <= 0 ||
      src.Pixels.size() < size_t{4} * src.Width * src.Height) {
    return out;
  }
  out.Width = tw;
  out.Height = th;
  out.Pixels.resize(size_t{4} * tw * th);

  std::vector<Tap> cols(static_cast<size_t>(tw));
  for (int x = 0; x < tw; ++x) cols[x] = tapFor(x, tw, src.Width);
  const size_t stride = size_t{4} * src.Width;
  const uint8_t* s = src.Pixels.data();
  uint8_t* d = out.Pixels.data();

  for (int y = 0; y < th; ++y) {
    const Tap row = tapFor(y, th, src.Height);
    const uint8_t* r0 = s + stride * row.a;
    const uint8_t* r1 = s + stride * row.b;
    uint8_t* o = d + size_t{4} * tw * y;
    if (row.f == 0) {
      for (int x = 0; x < tw; ++x) {
        const Tap& c = cols[x];
        const uint32_t v = pack(lerp(spread(load(r0 + 4 * c.a)), spread(load(r0 + 4 * c.b)), c.f));
        std::memcpy(o + 4 * x, &v, 4);
      }
      continue;
    }
    for (int x = 0; x < tw; ++x) {
      const Tap& c = cols[x];
      const uint64_t top = lerp(spread(load(r0 + 4 * c.a)), spread(load(r0 + 4 * c.b)), c.f);
      const uint64_t bottom = lerp(spread(load(r1 + 4 * c.a)), spread(load(r1 + 4 * c.b)), c.f);
      const uint32_t v = pack(lerp(top, bottom, row.f));
      std::memcpy(o + 4 * x, &v, 4);
    }
  }
  return out;
}

picture::Picture scaleToFit(const picture::Picture& src, int maxW, int maxH) {
  Size t = fitSize(src.Width, src.Height, maxW, maxH);
  return resampleTo(src, t.W, t.H);
}

}  // namespace orva::inlay
