// The file handed to a helper that draws pixels as stored: a photo taken with the camera turned
// gets an upright copy in the image cache, made once; every other picture is handed on as it is.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva/base/context.h"
#include "orva/picture/registry.h"
#include "orva/preview/image_cache.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/make_media.h"
#include "support/tree.h"

namespace orva::preview {
namespace {

using orva::testing::EncodeHalvesJPEG;
using orva::testing::ReadFileOrDie;
using orva::testing::TempDir;
using orva::testing::WithExifOrientation;
using orva::testing::WriteFileOrDie;

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

std::span<const std::byte> bytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

picture::Picture decoded(const std::string& file) {
  const picture::Decoder* d = picture::Find(bytes(file));
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return {};
  auto pic = d->Decode(bytes(file), {});
  EXPECT_TRUE(pic.ok()) << pic.error().message();
  return pic.ok() ? *pic : picture::Picture{};
}

// 'r' for red, 'b' for blue, of the pixel at (x, y).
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

class HelperPathTest : public ::testing::Test {
 protected:
  std::shared_ptr<ImageCache> cache() {
    auto c = NewImageCache(cacheDir, 0);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return *c;
  }

  TempDir pics;
  TempDir root;
  const std::string cacheDir = root.Path("images");
  // Stored 64 x 32: the left half red, the right half blue.
  const std::string stored = EncodeHalvesJPEG(64, 32);
};

TEST_F(HelperPathTest, PicturesThatStandAsStoredAreHandedOnAsTheyAre) {
  struct Case {
    std::string name;
    std::string file;
  };
  const Case cases[] = {
      {"png", orva::testing::MakePNG(8, 4)},
      {"jpeg without exif", stored},
      {"jpeg as stored", WithExifOrientation(stored, 1)},
      {"jpeg with a damaged orientation", WithExifOrientation(stored, 9)},
      {"turned jpeg over the pixel limit",
       WithExifOrientation(orva::testing::MakeJPEGHead(10000, 10000), 6)},
  };
  auto c = cache();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = pics.Path(k.name);
    WriteFileOrDie(path, k.file);
    auto got = c->HelperPath(Context::Background(), path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, path);
  }
  EXPECT_EQ(filesIn(cacheDir), 0u) << "no copy is made";
  EXPECT_EQ(c->Len(), 0u);
}

TEST_F(HelperPathTest, ATurnedPhotoGetsAnUprightCopy) {
  struct Case {
    int orientation;
    int width, height;
    std::string corners;
  };
  // What a viewer shows for each orientation of the stored halves.
  const Case cases[] = {
      {2, 64, 32, "brbr"}, {3, 64, 32, "brbr"}, {4, 64, 32, "rbrb"}, {5, 32, 64, "rrbb"},
      {6, 32, 64, "rrbb"}, {7, 32, 64, "bbrr"}, {8, 32, 64, "bbrr"},
  };
  auto c = cache();
  for (const Case& k : cases) {
    SCOPED_TRACE("orientation " + std::to_string(k.orientation));
    const std::string path = pics.Path("photo" + std::to_string(k.orientation) + ".jpg");
    WriteFileOrDie(path, WithExifOrientation(stored, k.orientation));
    auto got = c->HelperPath(Context::Background(), path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_NE(*got, path);
    EXPECT_EQ(std::filesystem::path(*got).parent_path(), cacheDir);
    EXPECT_EQ(std::filesystem::path(*got).extension(), ".jpg");
    const picture::Picture copy = decoded(ReadFileOrDie(*got));
    EXPECT_EQ(copy.Width, k.width);
    EXPECT_EQ(copy.Height, k.height);
    if (copy.Width > 0) {
      EXPECT_EQ(corners(copy), k.corners);
    }
  }
  EXPECT_EQ(c->Len(), std::size(cases));
  EXPECT_EQ(filesIn(cacheDir), std::size(cases));
}

// The helper reads only the common formats: a picture in any other that orva decodes goes to it
// as a decoded copy, standing as it is shown (a TIFF's orientation applied), a JPEG where it is
// opaque and a PNG where any pixel is translucent. The common ones go as they are.
TEST_F(HelperPathTest, FormatsTheHelperCannotReadGoAsDecodedCopies) {
  ASSERT_TRUE(
      orva::testing::MakeStill(pics.Path("opaque.qoi"), "testsrc2=size=40x20", "rgb24").ok());
  ASSERT_TRUE(orva::testing::MakeStill(pics.Path("translucent.qoi"),
                                       "testsrc2=size=40x20,format=rgba,colorchannelmixer=aa=0.5",
                                       "rgba")
                  .ok());
  ASSERT_TRUE(orva::testing::MakeStill(pics.Path("wide.bmp"), "testsrc2=size=40x20", "bgr24").ok());
  WriteFileOrDie(pics.Path("turned.tif"), orva::testing::MakeTIFF(30, 20, 6));
  WriteFileOrDie(pics.Path("circle.svg"),
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
                 "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"#ff0000\"/></svg>");
  struct Case {
    std::string file;
    std::string extension;  // of the copy; empty: handed on as it is
    int width, height;
  };
  const Case cases[] = {
      {"opaque.qoi", ".jpg", 40, 20}, {"translucent.qoi", ".png", 40, 20},
      {"turned.tif", ".jpg", 20, 30}, {"circle.svg", ".png", 200, 100},
      {"wide.bmp", "", 40, 20},
  };
  auto c = cache();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const std::string path = pics.Path(k.file);
    auto got = c->HelperPath(Context::Background(), path);
    ASSERT_TRUE(got.ok()) << got.error().message();
    if (k.extension.empty()) {
      EXPECT_EQ(*got, path);
      continue;
    }
    EXPECT_EQ(std::filesystem::path(*got).parent_path(), cacheDir);
    EXPECT_EQ(std::filesystem::path(*got).extension(), k.extension);
    const std::string bytes = ReadFileOrDie(*got);
    const picture::Decoder* d = picture::Find(orva::preview::bytes(bytes));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Format, k.extension == ".png" ? "png" : "jpeg");
    const picture::Picture copy = decoded(bytes);
    EXPECT_EQ(copy.Width, k.width);
    EXPECT_EQ(copy.Height, k.height);
    if (k.file == "circle.svg" && copy.Width == 200) {
      EXPECT_EQ(colourAt(copy, 100, 50), 'r');
      EXPECT_EQ(copy.Pixels[3], 0) << "the corner outside the circle stays transparent";
    }
    if (k.file == "translucent.qoi" && !copy.Pixels.empty()) {
      EXPECT_NEAR(copy.Pixels[3], 128, 2) << "alpha kept";
    }
    // Made once: the second call finds the copy.
    auto again = c->HelperPath(Context::Background(), path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *got);
  }
  EXPECT_EQ(c->Len(), 4u);
  EXPECT_EQ(filesIn(cacheDir), 4u);
}

TEST_F(HelperPathTest, TheCopyIsMadeOnceAndFollowsTheFile) {
  const std::string path = pics.Path("photo.jpg");
  WriteFileOrDie(path, WithExifOrientation(stored, 6));
  auto c = cache();
  auto first = c->HelperPath(Context::Background(), path);
  ASSERT_TRUE(first.ok()) << first.error().message();
  struct stat made {};
  ASSERT_EQ(::stat(first->c_str(), &made), 0);

  // Again, and from a cache made anew on the directory (the next run): the same file, not
  // written again.
  auto again = c->HelperPath(Context::Background(), path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  auto next = cache()->HelperPath(Context::Background(), path);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, *first);
  struct stat later {};
  ASSERT_EQ(::stat(first->c_str(), &later), 0);
  EXPECT_EQ(later.st_ino, made.st_ino);
  EXPECT_EQ(later.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
  EXPECT_EQ(filesIn(cacheDir), 1u);
  EXPECT_EQ(c->Total(), static_cast<int64_t>(ReadFileOrDie(*first).size()));

  // The photo replaced (another size): a new copy, upright by its own orientation.
  WriteFileOrDie(path, WithExifOrientation(EncodeHalvesJPEG(80, 40), 8));
  auto changed = c->HelperPath(Context::Background(), path);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *first);
  const picture::Picture copy = decoded(ReadFileOrDie(*changed));
  EXPECT_EQ(copy.Width, 40);
  EXPECT_EQ(copy.Height, 80);
}

TEST_F(HelperPathTest, ALargePhotoIsFittedIntoTheLongestSide) {
  const std::string path = pics.Path("large.jpg");
  WriteFileOrDie(path, WithExifOrientation(EncodeHalvesJPEG(uprightMaxSide * 2, 1000), 6));
  auto got = cache()->HelperPath(Context::Background(), path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  const picture::Picture copy = decoded(ReadFileOrDie(*got));
  EXPECT_EQ(copy.Width, 500);
  EXPECT_EQ(copy.Height, uprightMaxSide);
}

TEST_F(HelperPathTest, FailuresLeaveNothingBehind) {
  const std::string path = pics.Path("photo.jpg");
  WriteFileOrDie(path, WithExifOrientation(stored, 6));
  auto c = cache();
  CancelScope ended(Context::Background());
  ended.Cancel();
  auto cancelled = c->HelperPath(ended.context(), path);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(Is(cancelled.error(), ErrCancelled)) << cancelled.error().message();

  auto missing = c->HelperPath(Context::Background(), pics.Path("gone.jpg"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();

  // A whole header over tables that make no sense: the decoder's error.
  WriteFileOrDie(path, WithExifOrientation(orva::testing::MakeJPEGHead(64, 32), 6));
  auto damaged = c->HelperPath(Context::Background(), path);
  EXPECT_FALSE(damaged.ok());

  EXPECT_EQ(filesIn(cacheDir), 0u) << "no copy and no temporary file";
  EXPECT_EQ(c->Len(), 0u);
}

}  // namespace
}  // namespace orva::preview
