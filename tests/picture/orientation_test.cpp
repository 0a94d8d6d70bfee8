#include "picture/orientation.h"

#include <gtest/gtest.h>

#include "orva/picture/load.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

using detail::exifOrientation;

// 64 x 32 pixels: the left half red, the right half blue, so every turn shows where it went.
std::string halvesJPEG(int orientation, bool bigEndian = false) {
  const std::string jpeg = testing::EncodeHalvesJPEG(64, 32);
  return orientation > 0 ? testing::WithExifOrientation(jpeg, orientation, bigEndian) : jpeg;
}

char colourAt(const picture::Picture& p, int x, int y) {
  const uint8_t* px = &p.Pixels[(static_cast<size_t>(y) * p.Width + x) * 4];
  if (px[0] > 150 && px[2] < 100) return 'r';
  if (px[2] > 150 && px[0] < 100) return 'b';
  return '?';
}

// Corners read top-left, top-right, bottom-left, bottom-right.
std::string corners(const picture::Picture& p) {
  const int r = p.Width - 3, b = p.Height - 3;
  return {colourAt(p, 2, 2), colourAt(p, r, 2), colourAt(p, 2, b), colourAt(p, r, b)};
}

TEST(Orientation, PhotosAreDrawnAsTheCameraWasHeld) {
  const struct {
    int orientation;
    int w, h;             // fitted into 32 x 32
    const char* corners;  // as seen
  } cases[] = {
      {0, 32, 16, "rbrb"},  // no Exif at all
      {1, 32, 16, "rbrb"}, {2, 32, 16, "brbr"}, {3, 32, 16, "brbr"}, {4, 32, 16, "rbrb"},
      {5, 16, 32, "rrbb"}, {6, 16, 32, "rrbb"}, {7, 16, 32, "bbrr"}, {8, 16, 32, "bbrr"},
      {9, 32, 16, "rbrb"},  // not a known value: as stored
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Path("o" + std::to_string(c.orientation) + ".jpg");
    testing::WriteFileOrDie(path, halvesJPEG(c.orientation));
    auto pic = loadScaled(Context::Background(), path, 32, 32);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    EXPECT_EQ(pic->Width, c.w) << "orientation " << c.orientation;
    EXPECT_EQ(pic->Height, c.h) << "orientation " << c.orientation;
    EXPECT_EQ(corners(*pic), c.corners) << "orientation " << c.orientation;
  }
}

TEST(Orientation, ReadFromEitherByteOrderAndOnlyFromJPEG) {
  const std::string big = halvesJPEG(6, true);
  EXPECT_EQ(exifOrientation(std::as_bytes(std::span(big.data(), big.size()))), 6);
  const std::string little = halvesJPEG(8, false);
  EXPECT_EQ(exifOrientation(std::as_bytes(std::span(little.data(), little.size()))), 8);
  // A PNG, a cut-off JPEG and bytes that only look like Exif all read as stored.
  const std::string png = testing::MakePNG(4, 4);
  EXPECT_EQ(exifOrientation(std::as_bytes(std::span(png.data(), png.size()))), 1);
  const std::string cut = little.substr(0, 20);
  EXPECT_EQ(exifOrientation(std::as_bytes(std::span(cut.data(), cut.size()))), 1);
  std::string garbage = "\xFF\xD8\xFF\xE1\xFF\xFF" + std::string("Exif\0\0MM\0*", 10);
  garbage += std::string(200, '\xFF');
  EXPECT_EQ(exifOrientation(std::as_bytes(std::span(garbage.data(), garbage.size()))), 1);
}

}  // namespace
}  // namespace orva::picture
