// Writes a W x H lossless WebP (an opaque colour ramp) to PATH, for the install test's hosts to
// decode: they link the installed libraries alone, not the tests' own encoders.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/encode_picture.h"
#include "support/tree.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH W H\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[2]);
  const int h = std::atoi(argv[3]);
  if (w < 1 || h < 1 || w > 4096 || h > 4096) {
    std::fprintf(stderr, "%s: W and H from 1 to 4096\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = 128;
      p[3] = 255;
    }
  }
  orva::testing::WriteFileOrDie(argv[1], orva::testing::EncodeWebP(w, h, rgba, true));
  return 0;
}
