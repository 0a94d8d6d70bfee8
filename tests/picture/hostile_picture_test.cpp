// Picture files whose cost their header does not tell, and paths that stop being files: each
// is refused or read within bounds of its own pixels, never of what the file claims or holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "orva/picture/load.h"
#include "orva/picture/registry.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// A progressive JPEG whose last scan is repeated `extra` times: every scan costs a pass over
// all the picture's blocks, however few bytes it takes.
std::string manyScans(int w, int h, int extra) {
  std::string jpeg = testing::EncodeJPEG(w, h, testing::PhotoLikeRGB(w, h), TJPF_RGB, 85,
                                         TJSAMP_420, TJFLAG_PROGRESSIVE);
  const size_t lastScan = jpeg.rfind("\xFF\xDA");
  const size_t end = jpeg.rfind("\xFF\xD9");
  if (lastScan == std::string::npos || end == std::string::npos || end < lastScan) return {};
  const std::string scan = jpeg.substr(lastScan, end - lastScan);
  std::string repeated;
  for (int i = 0; i < extra; ++i) repeated += scan;
  jpeg.insert(end, repeated);
  return jpeg;
}

// A GIF whose screen is 1x1 but whose only frame claims w x h.
std::string bigFrameGif(int w, int h) {
  std::string s = "GIF89a";
  testing::putLE16(s, 1);
  testing::putLE16(s, 1);
  s += std::string("\x80\x00\x00", 3);
  s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  s.push_back(',');
  testing::putLE16(s, 0);
  testing::putLE16(s, 0);
  testing::putLE16(s, static_cast<uint32_t>(w));
  testing::putLE16(s, static_cast<uint32_t>(h));
  s.push_back(0);
  s.push_back(2);  // LZW minimum code size
  for (int i = 0; i < 200; ++i) s += std::string("\xFF", 1) + std::string(255, '\0');
  s.push_back(0);
  s.push_back(';');
  return s;
}

TEST(HostilePicture, ATailBeyondThePictureIsNotRead) {
  testing::TempDir dir;
  const std::string path = dir.Path("tail.png");
  testing::WriteFileOrDie(path, testing::MakePNG(1, 1));
  // 8 TiB, sparse: reading it whole into memory is impossible.
  if (::truncate(path.c_str(), int64_t{8} << 40) != 0) {
    GTEST_SKIP() << "this file system refuses an 8 TiB sparse file";
  }
  auto pic = loadScaled(Context::Background(), path, 10, 10);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 1);
  EXPECT_EQ(pic->Height, 1);
}

TEST(HostilePicture, AGifFrameLargerThanItsScreenCountsAgainstThePixelLimit) {
  testing::TempDir dir;
  const struct {
    int w, h;
    bool refused;
  } cases[] = {{65535, 65535, true}, {10000, 5001, true}, {1, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string path = dir.Path("frame.gif");
    testing::WriteFileOrDie(path, bigFrameGif(c.w, c.h));
    auto header = imageConfig(path);
    ASSERT_TRUE(header.ok()) << header.error().message();  // the screen is 1x1
    const auto start = std::chrono::steady_clock::now();
    auto pic = loadScaled(Context::Background(), path, 10, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (c.refused) {
      ASSERT_FALSE(pic.ok());
      EXPECT_TRUE(Is(pic.error(), ErrTooLarge)) << pic.error().message();
    } else {
      EXPECT_TRUE(pic.ok()) << pic.error().message();
    }
  }
}

TEST(HostilePicture, AProgressiveJpegWithTooManyScansIsRefused) {
  testing::TempDir dir;
  const std::string few = manyScans(64, 48, 0), many = manyScans(64, 48, 1000);
  ASSERT_FALSE(few.empty());
  ASSERT_FALSE(many.empty());
  testing::WriteFileOrDie(dir.Path("few.jpg"), few);
  testing::WriteFileOrDie(dir.Path("many.jpg"), many);
  auto ok = loadScaled(Context::Background(), dir.Path("few.jpg"), 64, 48);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Width, 64);
  auto refused = loadScaled(Context::Background(), dir.Path("many.jpg"), 64, 48);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("scans"), std::string::npos)
      << refused.error().message();
}

TEST(HostilePicture, AJpegDecodeStopsWhenItsContextEnds) {
  const std::string jpeg =
      testing::EncodeJPEG(256, 256, testing::PhotoLikeRGB(256, 256), TJPF_RGB, 85);
  const std::string progressive = manyScans(256, 256, 0);
  CancelScope scope(Context::Background());
  scope.Cancel();
  for (const std::string* file : {&jpeg, &progressive}) {
    const picture::Decoder* d = picture::Find(bytes(*file));
    ASSERT_NE(d, nullptr);
    picture::DecodeHint hint;
    hint.Ctx = &scope.context();
    auto pic = d->Decode(bytes(*file), hint);
    ASSERT_FALSE(pic.ok());
    EXPECT_EQ(pic.error(), ErrCancelled) << pic.error().message();
    // The same picture without a context decodes.
    EXPECT_TRUE(d->Decode(bytes(*file), {}).ok());
  }
}

TEST(HostilePicture, APathThatIsANamedPipeIsRefusedWithoutWaitingForAWriter) {
  testing::TempTree tree(testing::Tree().Pipe("pic.png"));
  const std::string path = tree.Path("pic.png");
  auto loaded = std::async(std::launch::async, [&] {
    auto header = imageConfig(path);
    auto pic = loadScaled(Context::Background(), path, 10, 10);
    return std::make_pair(header.ok(), pic.ok());
  });
  if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck open go, so that the test can end.
    for (int i = 0; i < 2; ++i) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      loaded.wait_for(std::chrono::seconds(1));
    }
    FAIL() << "opening the picture waited for a writer";
  }
  const auto [headerOk, picOk] = loaded.get();
  EXPECT_FALSE(headerOk);
  EXPECT_FALSE(picOk);
}

}  // namespace
}  // namespace orva::picture
