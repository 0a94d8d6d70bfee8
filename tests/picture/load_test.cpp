#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orva/picture/load.h"
#include "picture/load.h"
#include "picture/make_picture.h"
#include "support/encode_picture.h"
#include "support/tree.h"

namespace orva::picture {
namespace {

// A PNG whose header declares w x h but which holds a single pixel of data.
std::string pngBomb(uint32_t w, uint32_t h) {
  std::string one = testing::MakePNG(1, 1);
  std::string ihdr;
  testing::putBE32(ihdr, w);
  testing::putBE32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = one.substr(0, 8);
  testing::pngChunk(out, "IHDR", ihdr);
  out += one.substr(33);  // the one-pixel IDAT and IEND
  return out;
}

// Counts full decodes for one test.
class HookCount {
 public:
  HookCount() {
    decodeHook = [this] { ++calls; };
  }
  ~HookCount() { decodeHook = nullptr; }
  int calls = 0;
};

TEST(ConfigTest, PixelLimitBoundary) {
  struct Case {
    uint32_t w, h;
    bool ok;
  };
  const Case cases[] = {
      {10000, 5000, true},  {50000000, 1, true},  {1, 50000000, true},
      {50000001, 1, false}, {5000, 10001, false}, {10000, 10000, false},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Path("p.png");
    testing::WriteFileOrDie(path, pngBomb(c.w, c.h));
    auto header = imageConfig(path);
    EXPECT_EQ(header.ok(), c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(header->Width, static_cast<int>(c.w));
      EXPECT_EQ(header->Height, static_cast<int>(c.h));
    } else {
      EXPECT_TRUE(Is(header.error(), ErrTooLarge));
      EXPECT_EQ(header.error().message(),
                "image too large to display: " + std::to_string(c.w) + "x" + std::to_string(c.h));
    }
  }
}

TEST(LoadScaledTest, PixelBombIsRefusedWithoutADecode) {
  testing::TempDir dir;
  const std::string path = dir.Path("bomb.png");
  testing::WriteFileOrDie(path, pngBomb(10000, 10000));
  HookCount hook;
  auto start = std::chrono::steady_clock::now();
  auto pic = loadScaled(Context::Background(), path, 800, 600);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(pic.ok());
  EXPECT_TRUE(Is(pic.error(), ErrTooLarge));
  EXPECT_EQ(pic.error().message(), "image too large to display: 10000x10000");
  EXPECT_EQ(hook.calls, 0);
  EXPECT_LT(took, std::chrono::milliseconds(500));  // one header read; bench/ has the real bound

  Error err = checkSize(path);
  EXPECT_TRUE(Is(err, ErrTooLarge));
  EXPECT_EQ(err.message(), "image too large to display: 10000x10000");
  testing::WriteFileOrDie(dir.Path("small.png"), testing::MakePNG(4, 4));
  EXPECT_FALSE(checkSize(dir.Path("small.png")));
}

TEST(LoadScaledTest, FitsIntoTheBoxWithOneDecode) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(100, 100));
  HookCount hook;
  auto pic = loadScaled(Context::Background(), dir.Path("a.png"), 40, 20);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 20);
  EXPECT_EQ(pic->Height, 20);
  EXPECT_EQ(pic->Pixels.size(), 20u * 20 * 4);
  EXPECT_EQ(hook.calls, 1);
}

TEST(LoadScaledTest, Failures) {
  testing::TempDir dir;
  HookCount hook;
  auto missing = loadScaled(Context::Background(), dir.Path("nope.png"), 10, 10);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().message();

  testing::WriteFileOrDie(dir.Path("text.png"), "not a picture at all");
  auto unknown = loadScaled(Context::Background(), dir.Path("text.png"), 10, 10);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown picture format");

  // Header fine, pixel data damaged: the decoder's error, after one decode attempt.
  std::string png = testing::EncodePNG(32, 32, std::vector<uint8_t>(32 * 32 * 4, 7));
  png.resize(png.size() - 30);
  testing::WriteFileOrDie(dir.Path("cut.png"), png);
  auto damaged = loadScaled(Context::Background(), dir.Path("cut.png"), 10, 10);
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().message().starts_with("png: ")) << damaged.error().message();
  EXPECT_EQ(hook.calls, 1);
}

TEST(LoadScaledTest, EndedContextIsAnsweredBeforeTheDecode) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(8, 8));
  HookCount hook;
  CancelScope scope(Context::Background());
  scope.Cancel();
  auto pic = loadScaled(scope.context(), dir.Path("a.png"), 10, 10);
  ASSERT_FALSE(pic.ok());
  EXPECT_EQ(pic.error(), ErrCancelled);
  EXPECT_EQ(hook.calls, 0);
}

TEST(LoadScaledTest, ContextEndingDuringTheDecodeDiscardsThePicture) {
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.png"), testing::MakePNG(8, 8));
  CancelScope scope(Context::Background());
  decodeHook = [&] { scope.Cancel(); };
  auto pic = loadScaled(scope.context(), dir.Path("a.png"), 10, 10);
  decodeHook = nullptr;
  ASSERT_FALSE(pic.ok());
  EXPECT_EQ(pic.error(), ErrCancelled);
}

TEST(LoadScaledTest, HeaderAfterLongMetadataIsFound) {
  // Two 60 KiB metadata segments push the JPEG's frame header past the first read.
  auto jpeg = testing::EncodeJPEG(48, 32, testing::PhotoLikeRGB(48, 32), TJPF_RGB, 90);
  std::string meta;
  for (int i = 0; i < 2; ++i) {
    meta += "\xFF\xE2";
    testing::putBE16(meta, 60000);
    meta += std::string(59998, 'm');
  }
  jpeg.insert(2, meta);
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("exif.jpg"), jpeg);
  auto header = imageConfig(dir.Path("exif.jpg"));
  ASSERT_TRUE(header.ok()) << header.error().message();
  EXPECT_EQ(header->Width, 48);
  auto pic = loadScaled(Context::Background(), dir.Path("exif.jpg"), 24, 24);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 24);
  EXPECT_EQ(pic->Height, 16);
}

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> px;
  px.reserve(size_t{3} * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      px.insert(px.end(), {static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
                           static_cast<uint8_t>((x + y) * 127 / (w + h))});
    }
  }
  return px;
}

TEST(LoadScaledTest, ScaledDecodeGivesExactlyTheFullPathSize) {
  struct Case {
    int w, h, maxW, maxH;
  };
  const Case cases[] = {
      {6000, 4000, 800, 640}, {1001, 999, 100, 100},  {4097, 13, 511, 7}, {13, 4097, 7, 511},
      {1999, 1001, 250, 125}, {2047, 1535, 255, 383}, {3001, 17, 375, 2}, {801, 601, 800, 600},
      {1600, 1200, 200, 150}, {1601, 1201, 200, 150}, {9, 9, 1, 1},       {4000, 3, 499, 640},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Path("p.jpg");
    testing::WriteFileOrDie(path, testing::EncodeJPEG(c.w, c.h, gradient(c.w, c.h), TJPF_RGB, 85));
    auto fast = loadScaled(Context::Background(), path, c.maxW, c.maxH);
    ASSERT_TRUE(fast.ok()) << fast.error().message();
    // The full path: the whole picture decoded, then fitted.
    auto data = testing::ReadFileOrDie(path);
    std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data.data()), data.size());
    auto full = picture::Find(bytes)->Decode(bytes, {});
    ASSERT_TRUE(full.ok());
    ASSERT_EQ(full->Width, c.w);
    auto fitted = scaleToFit(*full, c.maxW, c.maxH);
    EXPECT_EQ(fast->Width, fitted.Width)
        << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(fast->Height, fitted.Height)
        << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(fast->Pixels.size(), fitted.Pixels.size());
    // Same picture: the mean colour agrees closely (the gradient is smooth, so neither path
    // aliases). Targets only a few pixels high are left out: there the scaled decode averages
    // whole blocks while the full path samples one row, and neither is wrong.
    if (fitted.Width < 8 || fitted.Height < 8) continue;
    auto mean = [](const picture::Picture& p, int ch) {
      uint64_t s = 0;
      for (size_t i = static_cast<size_t>(ch); i < p.Pixels.size(); i += 4) s += p.Pixels[i];
      return static_cast<double>(s) / (p.Pixels.size() / 4);
    };
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(mean(*fast, ch), mean(fitted, ch), 3.0) << c.w << "x" << c.h << " ch " << ch;
    }
  }
}

// An encoder that resolves fewer pixels lets the decode stop early; the picture it gets has the
// fitted size all the same, and is the same picture.
TEST(LoadScaledTest, FewerDecodedPixelsGiveTheFittedSize) {
  testing::TempDir dir;
  const std::string path = dir.Path("p.jpg");
  testing::WriteFileOrDie(path,
                          testing::EncodeJPEG(3000, 2000, gradient(3000, 2000), TJPF_RGB, 85));
  auto whole = loadScaled(Context::Background(), path, 400, 320);
  ASSERT_TRUE(whole.ok());
  struct Case {
    Size least;
  } cases[] = {{{300, 102}}, {{1, 1}}, {{400, 266}}, {{5000, 5000}}};
  for (const Case& c : cases) {
    std::optional<Size> asked;
    auto pic = loadScaled(Context::Background(), path, 400, 320, [&](Size fitted) {
      asked = fitted;
      return c.least;
    });
    ASSERT_TRUE(pic.ok()) << c.least.W;
    EXPECT_EQ(asked, (Size{400, 266}));
    EXPECT_EQ(pic->Width, 400);
    EXPECT_EQ(pic->Height, 266);
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < pic->Pixels.size(); ++i) a += pic->Pixels[i], b += whole->Pixels[i];
    EXPECT_NEAR(double(a) / double(b), 1.0, 0.01) << c.least.W;
  }
}

// A protocol that takes some sizes only has the picture fitted to one of them in the same step.
TEST(LoadScaledTest, AShapeIsTheSizeTheFitGives) {
  testing::TempDir dir;
  const std::string path = dir.Path("p.jpg");
  testing::WriteFileOrDie(path,
                          testing::EncodeJPEG(3000, 2000, gradient(3000, 2000), TJPF_RGB, 85));
  struct Case {
    Size shaped, want;
  } cases[] = {{{396, 264}, {396, 264}},
               {{400, 266}, {400, 266}},
               {{900, 900}, {400, 266}},
               {{0, -3}, {1, 1}}};
  for (const Case& c : cases) {
    auto pic = loadScaled(Context::Background(), path, 400, 320, {}, [&](Size fitted) {
      EXPECT_EQ(fitted, (Size{400, 266}));
      return c.shaped;
    });
    ASSERT_TRUE(pic.ok());
    EXPECT_EQ((Size{pic->Width, pic->Height}), c.want) << c.shaped.W << "x" << c.shaped.H;
  }
}

// A GIF's screen many times the box is reduced while it is decoded (each pixel the average of a
// square), not made at full size: the result is the one the full path gives, and a few bytes
// declaring a screen of 41 million pixels around a tiny frame cost a few thousand pixels. The
// latter is a unit the fuzzer found taking 0.66 s and 167 MB.
TEST(LoadScaledTest, AGifScreenFarLargerThanTheBoxIsReducedWhileDecoded) {
  // Four quadrants of colour, and a transparent band across the middle.
  constexpr int kW = 1200, kH = 800;
  std::vector<uint8_t> idx(size_t{kW} * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      idx[static_cast<size_t>(y) * kW + x] =
          (y >= 380 && y < 420) ? 4
                                : static_cast<uint8_t>((y < kH / 2 ? 0 : 2) + (x < kW / 2 ? 0 : 1));
    }
  }
  const std::string gif = testing::EncodeGIF(
      kW, kH, {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}, {0, 0, 0}}, {idx}, 4);
  testing::TempDir dir;
  const std::string path = dir.Path("big.gif");
  testing::WriteFileOrDie(path, gif);
  auto fast = loadScaled(Context::Background(), path, 100, 75);
  ASSERT_TRUE(fast.ok()) << fast.error().message();
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(gif.data()), gif.size());
  auto full = picture::Find(bytes)->Decode(bytes, {});
  ASSERT_TRUE(full.ok()) << full.error().message();
  ASSERT_EQ(full->Width, kW);
  auto fitted = scaleToFit(*full, 100, 75);
  ASSERT_EQ(fast->Width, fitted.Width);
  ASSERT_EQ(fast->Height, fitted.Height);
  for (int ch = 0; ch < 4; ++ch) {
    uint64_t a = 0, b = 0;
    for (size_t i = static_cast<size_t>(ch); i < fast->Pixels.size(); i += 4) {
      a += fast->Pixels[i];
      b += fitted.Pixels[i];
    }
    EXPECT_NEAR(static_cast<double>(a) / (fast->Pixels.size() / 4),
                static_cast<double>(b) / (fitted.Pixels.size() / 4), 3.0)
        << "channel " << ch;
  }
  // The decode itself was reduced: asked for at least 100x75, it gave less than four times that
  // in each direction.
  auto reduced = picture::Find(bytes)->Decode(bytes, {100, 75, 0, nullptr});
  ASSERT_TRUE(reduced.ok());
  EXPECT_GE(reduced->Width, 100);
  EXPECT_GE(reduced->Height, 75);
  EXPECT_LT(reduced->Width, 400);
  EXPECT_LT(reduced->Height, 300);

  // The fuzzer's unit: "GIF89a", a 20230x2044 screen, a 6x176 frame, 30 bytes in all.
  const std::string unit(
      "GIF89a\x06\x4f\xfc\x07\x80\x00\x00\x00\x00\x01\xff\xff\xff"
      "\x2c\x00\x7e\x00\x76\x06\x00\xb0\x00\x00\x00\x00",
      30);
  std::span<const std::byte> unitBytes(reinterpret_cast<const std::byte*>(unit.data()),
                                       unit.size());
  const picture::Decoder* gifDecoder = picture::Find(unitBytes);
  ASSERT_NE(gifDecoder, nullptr);
  auto small = gifDecoder->Decode(unitBytes, {320, 32, 0, nullptr});
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_LT(int64_t{small->Width} * small->Height, int64_t{4 * 320} * (4 * 32));
}

TEST(LoadScaledTest, WebPIsDecodedAtTheFittedSize) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 300 * 200; ++i) rgba.insert(rgba.end(), {10, 200, 30, 255});
  testing::TempDir dir;
  testing::WriteFileOrDie(dir.Path("a.webp"), testing::EncodeWebP(300, 200, rgba, true));
  auto pic = loadScaled(Context::Background(), dir.Path("a.webp"), 100, 100);
  ASSERT_TRUE(pic.ok()) << pic.error().message();
  EXPECT_EQ(pic->Width, 100);
  EXPECT_EQ(pic->Height, 66);
  EXPECT_EQ(pic->Pixels[1], 200);
}

// libwebp scales while it decodes, lossy and lossless alike; the scaled picture keeps its
// alpha and comes out premultiplied like every other.
TEST(LoadScaledTest, ScaledWebPKeepsPremultipliedAlpha) {
  // Left half opaque orange, right half the same at alpha 128, in straight RGBA.
  constexpr int kW = 600, kH = 400;
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      rgba.insert(rgba.end(), {240, 120, 40, static_cast<uint8_t>(x < kW / 2 ? 255 : 128)});
    }
  }
  testing::TempDir dir;
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    testing::WriteFileOrDie(dir.Path("a.webp"), testing::EncodeWebP(kW, kH, rgba, lossless));
    auto pic = loadScaled(Context::Background(), dir.Path("a.webp"), 120, 120);
    ASSERT_TRUE(pic.ok()) << pic.error().message();
    ASSERT_EQ(pic->Width, 120);
    ASSERT_EQ(pic->Height, 80);
    ASSERT_EQ(pic->Pixels.size(), size_t{4} * 120 * 80);
    auto at = [&](int x, int y, int c) { return int{pic->Pixels[4 * (size_t{120} * y + x) + c]}; };
    const int tol = lossless ? 2 : 8;
    // Well inside each half, away from the edge the scaling blends.
    EXPECT_NEAR(at(20, 40, 0), 240, tol);
    EXPECT_NEAR(at(20, 40, 1), 120, tol);
    EXPECT_NEAR(at(20, 40, 2), 40, tol);
    EXPECT_EQ(at(20, 40, 3), 255);
    EXPECT_NEAR(at(100, 40, 3), 128, 1);
    EXPECT_NEAR(at(100, 40, 0), 240 * 128 / 255, tol);
    EXPECT_NEAR(at(100, 40, 1), 120 * 128 / 255, tol);
    EXPECT_NEAR(at(100, 40, 2), 40 * 128 / 255, tol);
    // Premultiplied: no colour channel exceeds its alpha anywhere.
    for (size_t i = 0; i < pic->Pixels.size(); i += 4) {
      for (size_t c = 0; c < 3; ++c) ASSERT_LE(pic->Pixels[i + c], pic->Pixels[i + 3]) << i / 4;
    }
  }
}

}  // namespace
}  // namespace orva::picture
