// The display side's loading of the formats beyond PNG, JPEG, GIF and WebP: checked against the
// pixel limit from the header (wherever in the file it lies), decoded, turned as recorded and
// fitted.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orva/base/context.h"
#include "orva/picture/load.h"
#include "picture/load.h"
#include "picture/make_picture.h"
#include "support/make_media.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

struct LoadCase {
  std::string name;
  std::string data;
  int maxW, maxH;
  int wantW, wantH;
};

TEST(FormatsLoad, FittedAsTheyStand) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::MakeStill(dir.Path("wide.bmp"), "testsrc2=size=320x160", "bgr24").ok());
  ASSERT_TRUE(testing::MakeStill(dir.Path("wide.qoi"), "testsrc2=size=320x160", "rgb24").ok());
  const std::vector<LoadCase> cases = {
      // Stored 300 x 200 after its pixels (beyond the first read), turned on its side.
      {"tiff turned", testing::MakeTIFF(300, 200, 6, true), 100, 100, 66, 100},
      {"tiff upright", testing::MakeTIFF(300, 200, 1, false, true), 100, 100, 100, 66},
      {"bmp", testing::ReadFileOrDie(dir.Path("wide.bmp")), 80, 80, 80, 40},
      {"qoi", testing::ReadFileOrDie(dir.Path("wide.qoi")), 640, 640, 320, 160},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("picture");
    testing::WriteFileOrDie(path, c.data);
    auto pic = loadScaled(Context::Background(), path, c.maxW, c.maxH);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    EXPECT_EQ(pic->Width, c.wantW);
    EXPECT_EQ(pic->Height, c.wantH);
    ASSERT_EQ(pic->Pixels.size(), size_t{4} * pic->Width * pic->Height);
  }
}

TEST(FormatsLoad, TurnedTiffStandsAsRecorded) {
  testing::TempDir dir;
  // Orientation 6: the stored picture is turned a quarter clockwise to stand, so its first
  // stored column becomes the top row, read right to left.
  const std::string path = dir.Path("turned.tif");
  testing::WriteFileOrDie(path, testing::MakeTIFF(4, 3, 6));
  auto pic = loadScaled(Context::Background(), path, 0, 0);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  ASSERT_EQ(pic->Width, 3);
  ASSERT_EQ(pic->Height, 4);
  // Shown (x, y) holds stored (y, H - 1 - x).
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t* q = pic->Pixels.data() + 4 * (y * 3 + x);
      EXPECT_EQ(q[0], testing::tiffSample(y, 2 - x, 0)) << x << "," << y;
      EXPECT_EQ(q[1], testing::tiffSample(y, 2 - x, 1)) << x << "," << y;
    }
  }
}

TEST(FormatsLoad, AHeaderOverTheLimitIsRefusedWithoutADecode) {
  testing::TempDir dir;
  std::string tiff = testing::MakeTIFF(2, 2);
  std::string v;
  testing::putLE32(v, 100000);
  tiff.replace(18, 4, v);
  tiff.replace(30, 4, v);
  std::string qoi = "qoif";
  testing::putBE32(qoi, 100000);
  testing::putBE32(qoi, 100000);
  qoi += std::string("\x03\x00", 2) + std::string(32, '\0');
  int decodes = 0;
  decodeHook = [&decodes] { ++decodes; };
  for (const auto& [name, data] : {std::pair{"tiff", tiff}, std::pair{"qoi", qoi}}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path(name);
    testing::WriteFileOrDie(path, data);
    auto pic = loadScaled(Context::Background(), path, 800, 600);
    ASSERT_FALSE(pic.ok());
    EXPECT_TRUE(Is(pic.error(), ErrTooLarge)) << pic.error().message();
    EXPECT_EQ(pic.error().message(), "image too large to display: 100000x100000");
  }
  decodeHook = nullptr;
  EXPECT_EQ(decodes, 0);
}

}  // namespace
}  // namespace orva::picture
