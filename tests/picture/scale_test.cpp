/*
 * Checks how a picture is shrunk into a box: fitSize works out the target size and scaleToFit
 * produces the pixels, and the table test holds the two to the same answer. Pictures are built by
 * hand as rows of four bytes per pixel, with colour already multiplied by alpha. The later tests
 * look at pixel values: exact copies, blends small enough to work out by hand, and large flat or
 * graded pictures where a wrong weight would show.
 */
#include "orva/picture/load.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace orva::picture {
namespace {

picture::Picture solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Starting the product with size_t keeps it from being computed in int.
  picture::Picture p{w, h, std::vector<uint8_t>(size_t{4} * w * h)};
  for (size_t i = 0; i < p.Pixels.size(); i += 4) {
    p.Pixels[i] = r;
    p.Pixels[i + 1] = g;
    p.Pixels[i + 2] = b;
    p.Pixels[i + 3] = a;
  }
  return p;
}

const uint8_t* px(const picture::Picture& p, int x, int y) {
  // Four bytes per pixel, rows without padding: in a picture 50 wide, x 2 and y 1 start at byte 4
  // * (50 + 2) = 208. Nothing checks the bounds, and the pointer lasts only as long as the
  // picture's buffer.
  return p.Pixels.data() + 4 * (size_t{1} * y * p.Width + x);
}

TEST(FitSizeTest, Table) {
  struct Case {
    int w, h, maxW, maxH;
    Size want;
  };
  // The tighter side decides and the other follows: 6000 x 4000 into 800 x 640 is limited by
  // width, and 4000 * 800 / 6000 = 533.3 gives 533.
  const Case cases[] = {
      {100, 100, 40, 20, {20, 20}},
      {6000, 4000, 800, 640, {800, 533}},
      {64, 32, 80, 80, {64, 32}},  // never enlarged
      {1, 1000, 10, 10, {1, 10}},
      {1000, 1, 10, 10, {10, 1}},
      {1, 100000, 10, 10, {1, 10}},  // short side never below 1
      {100000, 1, 10, 10, {10, 1}},
      {300, 200, 0, 50, {300, 200}},  // a box side <= 0 sets no limit
      {300, 200, 50, -1, {300, 200}},
      {80, 80, 80, 80, {80, 80}},
      {81, 80, 80, 80, {80, 79}},
      {200, 100, 100, 50, {100, 50}},  // same shape: the height rule
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitSize(c.w, c.h, c.maxW, c.maxH), c.want)
        << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    auto out = scaleToFit(solid(c.w, c.h, 1, 2, 3, 255), c.maxW, c.maxH);
    EXPECT_EQ(out.Width, c.want.W);
    EXPECT_EQ(out.Height, c.want.H);
    EXPECT_EQ(out.Pixels.size(), size_t{4} * c.want.W * c.want.H);
  }
}

TEST(ScaleToFitTest, PictureThatFitsIsCopiedPixelForPixel) {
  picture::Picture src{3, 2, {}};
  // 3 x 2 pixels take 24 bytes, with values from 0 to 230 that all differ, so any moved byte is
  // noticed.
  for (int i = 0; i < 24; ++i) src.Pixels.push_back(static_cast<uint8_t>(i * 10));
  auto out = scaleToFit(src, 100, 100);
  EXPECT_EQ(out.Width, 3);
  EXPECT_EQ(out.Height, 2);
  EXPECT_EQ(out.Pixels, src.Pixels);
  EXPECT_NE(out.Pixels.data(), src.Pixels.data()) << "a new buffer";
}

TEST(ScaleToFitTest, BlendsTheFourNearestPixels) {
  // 2x2 source into 1x1: the centre lies between all four pixels, equally weighted.
  picture::Picture src{2, 2, {200, 0, 0, 255, 0, 200, 0, 255, 0, 0, 200, 255, 200, 200, 200, 255}};
  auto out = scaleToFit(src, 1, 1);
  ASSERT_EQ(out.Pixels.size(), 4u);
  EXPECT_EQ(out.Pixels[0], 100);
  EXPECT_EQ(out.Pixels[1], 100);
  EXPECT_EQ(out.Pixels[2], 100);
  EXPECT_EQ(out.Pixels[3], 255);
}

TEST(ScaleToFitTest, PremultipliedBlendKeepsColourOfTranslucentEdges) {
  // Opaque red beside fully transparent: a premultiplied blend gives half-transparent red,
  // never a darkened or foreign colour, and no channel above alpha.
  picture::Picture src{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
  auto out = scaleToFit(src, 1, 1);
  ASSERT_EQ(out.Pixels.size(), 4u);
  // Red and alpha are both 255 / 2 = 127.5, rounded up to 128; being equal, they still mean full
  // red.
  EXPECT_EQ(out.Pixels[0], 128);
  EXPECT_EQ(out.Pixels[1], 0);
  EXPECT_EQ(out.Pixels[3], 128);
}

TEST(ScaleToFitTest, UniformPictureStaysUniformAndGradientsStayMonotonic) {
  // The sides do not divide evenly, so sample positions fall between pixels; weights that did not
  // add up to one would shift these values.
  auto flat = scaleToFit(solid(997, 613, 10, 120, 250, 255), 123, 77);
  for (size_t i = 0; i < flat.Pixels.size(); i += 4) {
    ASSERT_EQ(flat.Pixels[i], 10);
    ASSERT_EQ(flat.Pixels[i + 1], 120);
    ASSERT_EQ(flat.Pixels[i + 2], 250);
    ASSERT_EQ(flat.Pixels[i + 3], 255);
  }
  // A horizontal ramp keeps its order and its ends.
  picture::Picture ramp{256, 4, {}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 256; ++x) {
      uint8_t v = static_cast<uint8_t>(x);
      ramp.Pixels.insert(ramp.Pixels.end(), {v, v, v, 255});
    }
  }
  auto small = scaleToFit(ramp, 50, 50);
  ASSERT_EQ(small.Width, 50);
  for (int x = 1; x < small.Width; ++x) EXPECT_GE(px(small, x, 0)[0], px(small, x - 1, 0)[0]);
  // Each output pixel covers 256 / 50 = 5.12 source pixels, so the first is centred near 2 and the
  // last near 253.
  EXPECT_LT(px(small, 0, 0)[0], 8);
  EXPECT_GT(px(small, 49, 0)[0], 247);
}

TEST(ScaleToFitTest, EmptySourceGivesEmptyPicture) {
  // With nothing to sample, the one-pixel minimum for a short side must not apply.
  auto out = scaleToFit(picture::Picture{}, 10, 10);
  EXPECT_EQ(out.Width, 0);
  EXPECT_TRUE(out.Pixels.empty());
}

}  // namespace
}  // namespace orva::picture
