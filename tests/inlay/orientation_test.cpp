#include "picture/orientation.h"

#include <gtest/gtest.h>

#include "image/encode.h"
#include "orva/inlay/scale.h"
#include "picture/make_picture.h"
#include "support/tree.h"

namespace orva::inlay {
namespace {

using picture::detail::exifOrientation;

// An Exif APP1 segment holding one IFD0 entry: the orientation, in the given byte order.
std::string exifSegment(int orientation, bool bigEndian) {
  auto u16 = [&](std::string& s, unsigned v) {
    if (bigEndian) {
      s += static_cast<char>(v >> 8);
      s += static_cast<char>(v & 0xFF);
    } else {
      s += static_cast<char>(v & 0xFF);
      s += static_cast<char>(v >> 8);
    }
  };
  auto u32 = [&](std::string& s, unsigned v) {
    if (bigEndian) {
      u16(s, v >> 16);
      u16(s, v & 0xFFFF);
    } else {
      u16(s, v & 0xFFFF);
      u16(s, v >> 16);
    }
  };
  std::string tiff = bigEndian ? "MM" : "II";
  u16(tiff, 42);
  u32(tiff, 8);  // IFD0 right after the header
  u16(tiff, 1);  // one entry
  u16(tiff, 0x0112);
  u16(tiff, 3);  // SHORT
  u32(tiff, 1);
  u16(tiff, static_cast<unsigned>(orientation));
  u16(tiff, 0);
  u32(tiff, 0);  // no next IFD
  std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string seg = "\xFF\xE1";
  testing::putBE16(seg, static_cast<uint16_t>(body.size() + 2));
  return seg + body;
}

// 64 x 32 pixels: the left half red, the right half blue, so every turn shows where it went.
std::string halvesJPEG(int orientation, bool bigEndian = false) {
  std::vector<uint8_t> px;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      px.insert(px.end(), x < 32 ? std::initializer_list<uint8_t>{230, 20, 20}
                                 : std::initializer_list<uint8_t>{20, 20, 230});
    }
  }
  std::string jpeg = testing::EncodeJPEG(64, 32, px, TJPF_RGB, 95);
  if (orientation > 0) jpeg.insert(2, exifSegment(orientation, bigEndian));
  return jpeg;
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
}  // namespace orva::inlay
