/*
 * Shrinks a picture to fit a box without changing its shape; one that already fits, or a box side
 * of zero or less, leaves the size alone.
 */
#include "orva/picture/load.h"

#include "orva/picture/resample.h"

namespace orva::picture {

Size fitSize(int w, int h, int maxW, int maxH) {
  if (maxW <= 0 || maxH <= 0 || (w <= maxW && h <= maxH) || w <= 0 || h <= 0) return {w, h};
  const int64_t W = w, H = h;
  // 400x100 into 200x200: 20000 < 80000, so width binds, giving 200x50.
  if (H * maxW < W * maxH) {
    int64_t th = H * maxW / W;
    return {maxW, static_cast<int>(th < 1 ? 1 : th)};
  }
  int64_t tw = W * maxH / H;
  return {static_cast<int>(tw < 1 ? 1 : tw), maxH};
}

Picture scaleToFit(const Picture& src, int maxW, int maxH) {
  const Size t = fitSize(src.Width, src.Height, maxW, maxH);
  return Resample(src, t.W, t.H);
}

}  // namespace orva::picture
